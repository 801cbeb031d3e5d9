#!/bin/sh
# Instructions that one run of grade and one of the floor execute for the
# input 95, counted by callgrind, and their ratio. Both run in an empty
# environment: glibc reads every variable at start-up, so the caller's would
# change the counts, which this way repeat exactly wherever it runs.
# With MAX, fails when the ratio is above it.
# usage: startup.sh GRADE FLOOR [MAX]
set -eu
grade=$1 floor=$2 max=${3:-}

valgrind=$(command -v valgrind) || { echo "startup.sh: valgrind not found (Debian: valgrind)" >&2; exit 1; }

count() {
  printf '95\n' | env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : //p'
}
g=$(count "$grade")
f=$(count "$floor")
# valgrind that cannot run a binary (an emulator, an unknown processor)
# counts nothing; a ratio of nothing must not pass.
for n in "$g" "$f"; do
  case $n in
    '' | *[!0-9]* | 0) echo "startup.sh: callgrind counted no instructions (grade '$g', floor '$f')" >&2; exit 1 ;;
  esac
done
awk -v g="$g" -v f="$f" -v max="$max" 'BEGIN {
  printf "instructions  grade %d  floor %d  ratio %.2fx\n", g, f, g / f
  if (max != "" && g / f > max) { printf "above the limit of %sx\n", max; exit 1 }
}'
