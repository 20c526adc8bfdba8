#!/usr/bin/env bash
# Groups the worlds that made the engine crash by where it crashed.
#
#   fuzz/world-signatures.sh BUILD CRASH... > table.md
#
# BUILD is a fuzz build (build-fuzz: fuzz_world and marionette-world, which is built with
# symbols); each CRASH is a world kept by fuzz_world with FUZZ_WORLD_CRASHES=FOLDER (or a
# folder of them). Each world is picked again by fuzz_world under gdb, which follows the
# world process it starts and prints the stack where the process takes its signal. The
# signature is the signal, the function it came in when that is outside the engine (a C
# library call), and the first three frames in the engine's library (libCoin);
# when the stack repeats (a recursion that ran out of stack), the frames of the
# recursion instead, sorted, so that where in the cycle the stack ran out doesn't count.
# The host's side is checked too: fuzz_world must answer (exit 0) for every world (64
# worlds a run first; each on its own only when one of those runs fails).
#
# Prints a Markdown table: signature, worlds, size of the smallest, the host's outcome.
# With SIGNATURES_KEEP=FOLDER, also writes FOLDER/signatures.tsv (signature, world);
# SIGNATURES_JOBS=N runs N worlds at once (default 1).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD CRASH..." >&2
  exit 2
fi
build=$1
shift
target=$build/bin/fuzz_world
[ -x "$target" ] || { echo "$0: no $target" >&2; exit 2; }
command -v gdb >/dev/null || { echo "$0: gdb is needed (Debian package gdb)" >&2; exit 2; }

worlds=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    for f in "$arg"/*; do [ -f "$f" ] && worlds+=("$f"); done
  else
    worlds+=("$arg")
  fi
done

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

# One world: its signature, size, the host's outcome and its path, as one line.
one() {
  local world=$1 log host signature size
  log=$(mktemp)
  # The host's answer, on its own, without a debugger in the way (unless all worlds
  # were answered in one run already).
  if [ "$all_answered" = 1 ]; then
    host=survived
  elif timeout 120 "$target" "$world" >/dev/null 2>&1; then
    host=survived
  else
    host="failed ($?)"
  fi
  timeout 180 gdb -batch -nx -q \
    -ex 'set follow-fork-mode child' -ex 'set detach-on-fork on' -ex 'set pagination off' \
    -ex 'set print thread-events off' -ex 'handle SIGPIPE nostop noprint pass' \
    -ex run -ex 'bt 64' --args "$target" "$world" >"$log" 2>&1 || true
  signature=$(awk '
    /received signal/ { for (i = 1; i <= NF; i++) if ($i ~ /^SIG/) { sig = $i; sub(/,$/, "", sig) } }
    /^#[0-9]+ / && sig != "" {
      line = $0
      f = line
      sub(/^#[0-9]+ +(0x[0-9a-f]+ in )?/, "", f)
      sub(/ \(.*$/, "", f)
      # A function without a symbol is told by its address (gdb starts the process
      # without address randomisation, so it is the same on every run of one build).
      if (f == "??" && match(line, /0x[0-9a-f]+/)) f = "??@" substr(line, RSTART, RLENGTH)
      if (line !~ /libCoin/) {
        # Where the signal came, when that is outside the engine (a C library call).
        if (total == 0 && match(line, /from [^ ]+$/)) { lib = substr(line, RSTART + 5); sub(/.*\//, "", lib); outer = f " in " lib }
        total++
        next
      }
      total++
      n++
      frames[n] = f
      seen[f]++
    }
    END {
      if (sig == "") { print "no signal under the debugger"; exit }
      if (n == 0) { print sig " outside the engine" (outer == "" ? "" : ": " outer); exit }
      recursive = 0
      for (f in seen) if (seen[f] >= 4) recursive = 1
      if (recursive) {
        m = 0
        for (f in seen) if (seen[f] >= 2) cycle[++m] = f
        # sort the cycle (insertion sort; awk has no portable sort)
        for (i = 2; i <= m; i++) { v = cycle[i]; j = i - 1; while (j > 0 && cycle[j] > v) { cycle[j + 1] = cycle[j]; j-- }; cycle[j + 1] = v }
        out = sig " recursion:"
        for (i = 1; i <= m; i++) out = out (i == 1 ? " " : ", ") cycle[i]
        print out
      } else {
        out = sig (outer == "" ? "" : " " outer " <")
        for (i = 1; i <= n && i <= 3; i++) out = out (i == 1 ? " " : " < ") frames[i]
        print out
      }
    }' "$log")
  size=$(stat -c %s "$world")
  printf '%s\t%s\t%s\t%s\n' "$signature" "$size" "$host" "$world"
  rm -f "$log"
}
export -f one
export target
# The host first picks the worlds, 64 a run: exit 0 means it answered each one, and
# the worlds need no run of their own for it.
all_answered=0
if printf '%s\0' "${worlds[@]}" |
   xargs -0 -n 64 -P "${SIGNATURES_JOBS:-1}" timeout 3600 "$target" >/dev/null 2>&1; then
  all_answered=1
fi
export all_answered
printf '%s\0' "${worlds[@]}" | xargs -0 -n 1 -P "${SIGNATURES_JOBS:-1}" bash -c 'one "$1"' _ >"$rows"

if [ -n "${SIGNATURES_KEEP:-}" ]; then
  mkdir -p "$SIGNATURES_KEEP"
  cut -f1,4 "$rows" >"$SIGNATURES_KEEP/signatures.tsv"
fi

echo "| signature (signal; first engine frames, innermost first) | worlds | smallest | host |"
echo "| --- | --- | --- | --- |"
sort -t$'\t' -k1,1 -k2,2n "$rows" | awk -F'\t' '
  {
    if (!($1 in count)) { order[++n] = $1; smallest[$1] = $2 }
    count[$1]++
    hosts[$1] = (hosts[$1] == "" || hosts[$1] == $3) ? $3 : "mixed"
  }
  END {
    for (i = 1; i <= n; i++) { s = order[i]; printf "| `%s` | %d | %d B | %s |\n", s, count[s], smallest[s], hosts[s] }
  }' | sort -t'|' -k3,3nr
echo
echo "${#worlds[@]} worlds, $(cut -f1 "$rows" | sort -u | wc -l) signatures"
