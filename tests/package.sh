#!/bin/sh
# Builds the Debian package from the build tree and checks its contents, its
# fields and, given LINTIAN, that lintian finds no error, no warning and no
# override left unused.
# usage: package.sh BUILD_DIR VERSION STATIC [LINTIAN]
set -eu
build=$1 version=$2 static=$3 lintian=${4:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
expected="./usr/bin/grade ./usr/share/man/man1/grade.1.gz ./usr/share/doc/grade/copyright
          ./usr/share/doc/grade/changelog.gz"
# The override is for the static binary alone.
if [ "$static" = ON ]; then
  expected="$expected ./usr/share/lintian/overrides/grade"
fi
for f in $expected; do
  echo "$files" | grep -qx "$f" || { echo "missing from package: $f"; exit 1; }
done
test "$(dpkg-deb -f "$deb" Package)" = grade
test "$(dpkg-deb -f "$deb" Version)" = "$version"
dpkg-deb -f "$deb" Maintainer | grep -q '<.*@.*>'
dpkg-deb -f "$deb" Description | grep -q .

if [ -n "$lintian" ]; then
  report=$("$lintian" --display-info "$deb" 2>&1) || { echo "$report"; exit 1; }
  if echo "$report" | grep -E '^[EW]: |unused-override'; then
    exit 1
  fi
fi
exit 0
