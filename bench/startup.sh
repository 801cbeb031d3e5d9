#!/bin/sh
# Instructions that one run of grade and one of the floor execute for the
# input 95, counted by callgrind (the counts repeat exactly), and their ratio.
# With MAX, fails when the ratio is above it.
# usage: startup.sh GRADE FLOOR [MAX]
set -eu
grade=$1 floor=$2 max=${3:-}

count() {
  printf '95\n' | valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : //p'
}
g=$(count "$grade")
f=$(count "$floor")
test -n "$g" && test -n "$f"
awk -v g="$g" -v f="$f" -v max="$max" 'BEGIN {
  printf "instructions  grade %d  floor %d  ratio %.2fx\n", g, f, g / f
  if (max != "" && g / f > max) { printf "above the limit of %sx\n", max; exit 1 }
}'
