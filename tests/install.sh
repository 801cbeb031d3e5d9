#!/bin/sh
# Installs the build into a scratch prefix and checks what lands there.
# usage: install.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
cmake=$1 build=$2 src=$3
fail() { echo "install.sh: $*" >&2; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --strip --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/grade" ] || fail "no executable bin/grade"
gzip -dc "$prefix/share/man/man1/grade.1.gz" | cmp -s - "$src/grade.1" ||
  fail "share/man/man1/grade.1.gz is not grade.1 gzipped"
out=$(printf '95\n' | "$prefix/bin/grade") || fail "the installed grade failed"
[ "$out" = "Please enter a grade value between 0 and 100 (inclusive): A" ] ||
  fail "the installed grade answered '$out'"
cmp -s "$prefix/share/doc/grade/LICENSE" "$src/LICENSE" || fail "share/doc/grade/LICENSE is not LICENSE"
cmp -s "$prefix/share/doc/grade/CHANGELOG.md" "$src/CHANGELOG.md" ||
  fail "share/doc/grade/CHANGELOG.md is not CHANGELOG.md"
