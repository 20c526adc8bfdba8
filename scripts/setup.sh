#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages (run as root).
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcoin-dev libosmesa6-dev libpng-dev zlib1g-dev libdeflate-dev libspng-dev libseccomp-dev python3
  liblo-dev liblo-tools libpugixml-dev nlohmann-json3-dev libcli11-dev
  qtbase5-dev xvfb xauth libxcb1-dev libxau-dev libxext-dev xdotool
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg curl
  libwebsockets-dev libturbojpeg0-dev chromium openssl libavahi-client-dev
  librtmidi-dev libjack-jackd2-dev jackd2
  puredata-core puredata-dev libgl1
  gdb linux-perf
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The web panel's browser tests: puppeteer-core (it downloads no browser) and ws, and the
# OSCQuery tests' reader (oscquery), as locked.
if command -v npm >/dev/null; then
  npm ci --prefix "$(dirname "$0")/../tests/web" --no-audit --no-fund --loglevel=error
fi
