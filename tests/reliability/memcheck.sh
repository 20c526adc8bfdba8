#!/usr/bin/env bash
# Runs every test of a build under valgrind's memcheck through CTest:
#   bash tests/reliability/memcheck.sh [BUILD_DIR] [ctest arguments...]
# A definite or indirect leak, or any memory error, is a defect; tests/valgrind.supp lists
# the third-party ones that are not ours. Programs that the tests start are checked too
# (marionette-host through the shell), except third-party ones: the X server of the
# desktop tests, oscsend, and setpriv (whose child runs as nobody and can't write the
# log); each process gets a log of its own (valgrind-log-per-process.sh). Exits 1 when
# there is a defect or a test fails.
set -euo pipefail
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
cat > "$build/DartConfiguration.tcl" <<EOF
SourceDirectory: $root
BuildDirectory: $build
MemoryCheckType: Valgrind
MemoryCheckCommand: $root/tests/reliability/valgrind-log-per-process.sh
MemoryCheckCommandOptions: --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect --num-callers=40 --trace-children=yes --trace-children-skip=*/setpriv,*/oscsend,*/Xvfb,*/xvfb-run,*/xauth --gen-suppressions=all
MemoryCheckSuppressionFile: $root/tests/valgrind.supp
TimeOut: 1800
EOF
log=$(mktemp)
status=0
ctest --test-dir "$build" -T memcheck -j "$(nproc)" "$@" 2>&1 | tee "$log" || status=1
# CTest reports defects without failing; count them here.
if grep -q "Defects:" "$log"; then
  echo "memcheck: defects found; see $build/Testing/Temporary/MemoryChecker.<test>.log" >&2
  status=1
fi
rm -f "$log"
exit "$status"
