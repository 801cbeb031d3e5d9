#!/bin/sh
# Where static PIE cannot link, grade must still build, dynamically, and
# configure must say why. Configures and builds a scratch copy with rcrt1.o
# hidden (root only; exit 77, a skip, elsewhere).
# usage: fallback.sh SOURCE_DIR CXX_COMPILER
set -eu
src=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
CXX=$cxx sh "$(dirname "$0")/hide-rcrt1.sh" sh -eu -c '
  cmake -S "$1" -B "$2/build" -G Ninja -DCMAKE_CXX_COMPILER="$3" -DBUILD_TESTING=OFF >"$2/configure.log"
  cmake --build "$2/build" --target grade >/dev/null
' sh "$src" "$work" "$cxx"
grep -x -- '-- grade: static PIE does not link here (.*cannot find rcrt1.o.*); linking dynamically' \
  "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
readelf -dW "$work/build/grade" | grep -q 'NEEDED.*libstdc++' || { echo "grade is not linked dynamically"; exit 1; }
out=$(printf '95\n' | "$work/build/grade")
test "$out" = "Please enter a grade value between 0 and 100 (inclusive): A"
