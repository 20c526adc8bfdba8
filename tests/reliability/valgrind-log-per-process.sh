#!/usr/bin/env bash
# valgrind for CTest's memcheck when children are traced: CTest names one log file for a
# test, and each traced process would truncate it and write over the others. This runs
# valgrind with one log a process (FILE.PID) and joins them into FILE for CTest to read.
set -u
args=()
log=""
for a in "$@"; do
  case "$a" in
    --log-file=*) log="${a#--log-file=}"; args+=("--log-file=$log.%p") ;;
    *) args+=("$a") ;;
  esac
done
valgrind "${args[@]}"
status=$?
if [ -n "$log" ]; then
  : > "$log"
  for part in "$log".*; do
    [ -e "$part" ] || continue
    cat "$part" >> "$log"
    rm -f "$part"
  done
fi
exit "$status"
