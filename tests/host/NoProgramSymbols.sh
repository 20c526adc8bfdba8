#!/bin/sh
# Every built library (LIBDIR/*.so, the Pd external) finds each symbol it needs in a library
# it names itself, never in the program that loads it: a symbol the library wants that the
# program defines must also be defined by one of the library's own dependencies.
# Usage: NoProgramSymbols.sh PROGRAM LIBDIR
set -eu
program=$1
libdir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names() { awk '{print $NF}' | sed 's/@.*//' | sort -u; }

# What the program defines (its whole symbol table, not only what it exports); the
# sanitizers' runtimes may sit in the program, and are no library's to name.
nm --defined-only --extern-only "$program" | names | grep -v '^__\(a\|t\|ub\|l\|m\)san_\|^__sanitizer' \
  > "$work/program" || true
[ -s "$work/program" ] || { echo "no symbols read from $program"; exit 1; }

failed=0
checked=0
for lib in "$libdir"/*.so "$libdir"/*.pd_linux; do
  [ -e "$lib" ] || continue
  checked=$((checked + 1))
  nm -D --undefined-only "$lib" | names > "$work/wanted"
  comm -12 "$work/wanted" "$work/program" > "$work/both"
  [ -s "$work/both" ] || continue
  : > "$work/elsewhere"
  for dep in $(ldd "$lib" | awk '$2 == "=>" && $3 ~ /^\// {print $3}'); do
    # Each library's symbols read once for all the libraries that depend on it.
    kept="$work/dep$(echo "$dep" | tr / _)"
    [ -e "$kept" ] || nm -D --defined-only "$dep" | names > "$kept"
    cat "$kept" >> "$work/elsewhere"
  done
  sort -u -o "$work/elsewhere" "$work/elsewhere"
  comm -23 "$work/both" "$work/elsewhere" > "$work/only"
  if [ -s "$work/only" ]; then
    echo "$(basename "$lib") takes from $(basename "$program") what no library of its own defines:"
    c++filt < "$work/only" | sed 's/^/  /'
    failed=1
  fi
done
[ "$checked" -gt 0 ] || { echo "no libraries in $libdir"; exit 1; }
exit $failed
