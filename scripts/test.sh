#!/usr/bin/env bash
# Sets up, builds and runs every test: once as built, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

bash scripts/build.sh build-asan -DMARIONETTE_SANITIZE=ON -DMARIONETTE_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Where threads meet: the live tests (the frame pool, the live program) and the takes
# (videos encoded on the pool's workers), the live window (its thread beside the world process's
# loop) under ThreadSanitizer; only those areas are built.
bash scripts/build.sh build-tsan -DMARIONETTE_TSAN=ON -DMARIONETTE_BENCH=OFF "-DMARIONETTE_TEST_AREAS=support;live;takes;worldwindow"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARIONETTE_FUZZ=ON -DMARIONETTE_BENCH=OFF -DMARIONETTE_TEST_AREAS=none
cmake --build build-fuzz --target fuzzers -j "$jobs"
# A finding fails the run when it reproduces from its input alone; one that doesn't
# (it needed the state of a long run) is shown in full and kept in fuzz-findings/.
status=0
seconds=${FUZZ_SECONDS:-60}
for target in build-fuzz/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzzing $name for $seconds s"
  log=$(mktemp)
  if "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" >"$log" 2>&1; then
    tail -n 3 "$log"
  else
    cat "$log"
    mkdir -p fuzz-findings
    for finding in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$finding" ] || continue
      cp "$finding" fuzz-findings/"$name-$(basename "$finding")"
      if "$target" "$finding" >/dev/null 2>&1; then
        echo "$name: $(basename "$finding") does not reproduce alone; kept in fuzz-findings/"
      else
        echo "$name: $(basename "$finding") reproduces: kept in fuzz-findings/"
        status=1
      fi
    done
  fi
  rm -rf "$work" "$log"
done
exit $status
