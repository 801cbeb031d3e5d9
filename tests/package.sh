#!/bin/sh
# Builds the Debian package from the build tree and checks its contents and fields.
# usage: package.sh BUILD_DIR VERSION
set -eu
build=$1 version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/grade ./usr/share/man/man1/grade.1.gz; do
  echo "$files" | grep -qx "$f" || { echo "missing from package: $f"; exit 1; }
done
test "$(dpkg-deb -f "$deb" Package)" = grade
test "$(dpkg-deb -f "$deb" Version)" = "$version"
dpkg-deb -f "$deb" Maintainer | grep -q '<.*@.*>'
dpkg-deb -f "$deb" Description | grep -q .
