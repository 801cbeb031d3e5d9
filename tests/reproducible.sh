#!/bin/sh
# Builds the package twice from scratch, from two copies of the source in
# different folders, a second apart, and fails unless the two are the same bytes.
# usage: reproducible.sh SOURCE_DIR [CMAKE_ARG]...
set -eu
src=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for n in 1 2; do
  mkdir "$work/source-$n"
  tar -C "$src" --exclude=./build -cf - . | tar -C "$work/source-$n" -xf -
  cmake -S "$work/source-$n" -B "$work/build-$n" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "$@" >/dev/null
  cmake --build "$work/build-$n" >/dev/null
  (cd "$work/build-$n" && cpack -G DEB -B "$work/out-$n" >/dev/null)
  sleep 1
done
a=$(sha256sum "$work"/out-1/*.deb | cut -d' ' -f1)
b=$(sha256sum "$work"/out-2/*.deb | cut -d' ' -f1)
echo "sha256 $a"
echo "sha256 $b"
test "$a" = "$b"
