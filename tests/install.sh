#!/bin/sh
# Installs the build into a scratch prefix and checks what lands there.
# usage: install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --strip --prefix "$prefix" >/dev/null
test -x "$prefix/bin/grade"
gzip -dc "$prefix/share/man/man1/grade.1.gz" | cmp - "$src/grade.1"
out=$(printf '95\n' | "$prefix/bin/grade")
test "$out" = "Please enter a grade value between 0 and 100 (inclusive): A"
cmp "$prefix/share/doc/grade/LICENSE" "$src/LICENSE"
cmp "$prefix/share/doc/grade/CHANGELOG.md" "$src/CHANGELOG.md"
