#!/bin/sh
# Where static PIE cannot link, as on architectures whose C library ships no
# rcrt1.o, grade must still build, dynamically, and configure must say why.
# Hides rcrt1.o behind an overlay in a private mount namespace (root only;
# exit 77, a skip, elsewhere), then configures and builds a scratch copy.
# usage: fallback.sh SOURCE_DIR CXX_COMPILER
set -eu
src=$1 cxx=$2
start=$(readlink -f "$("$cxx" -print-file-name=rcrt1.o)")
if [ "$(id -u)" != 0 ] || ! [ -f "$start" ]; then
  echo "needs root and $start to hide it"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/overlay"
# In the namespace: an overlay of rcrt1.o's folder with a whiteout over it.
unshare -m sh -eu -c '
  dir=$(dirname "$1") work=$2
  mknod "$work/upper/rcrt1.o" c 0 0
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$work/upper,workdir=$work/overlay" "$dir"
  cmake -S "$3" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$4" -DBUILD_TESTING=OFF >"$work/configure.log"
  cmake --build "$work/build" --target grade >/dev/null
' sh "$start" "$work" "$src" "$cxx"
grep -x -- '-- grade: static PIE does not link here (.*cannot find rcrt1.o.*); linking dynamically' \
  "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
readelf -dW "$work/build/grade" | grep -q 'NEEDED.*libstdc++' || { echo "grade is not linked dynamically"; exit 1; }
out=$(printf '95\n' | "$work/build/grade")
test "$out" = "Please enter a grade value between 0 and 100 (inclusive): A"
