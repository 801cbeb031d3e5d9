#!/bin/sh
# Every file that names the release names the same one: the manual page,
# the changelog and, where the Debian packaging is present (it is not in
# the upstream tarball), debian/changelog, whose version is the upstream
# one followed by a Debian revision.
# usage: version.sh SOURCE_DIR VERSION
set -eu
src=$1 version=$2
status=0
check() {
  if [ "$2" != "$3" ]; then
    echo "$1 names '$2', not '$3'" >&2
    status=1
  fi
}
check grade.1 "$(sed -n 's/^\.Os grade //p' "$src/grade.1")" "$version"
check CHANGELOG.md "$(sed -n 's/^## \([^ ]*\).*/\1/p' "$src/CHANGELOG.md" | head -1)" "$version"
if [ -f "$src/debian/changelog" ]; then
  debian=$(sed -n '1s/^grade (\([^)]*\)).*/\1/p' "$src/debian/changelog")
  case $debian in
    "$version"-[0-9]*) ;;
    *) echo "debian/changelog names '$debian', not $version and a Debian revision" >&2; status=1 ;;
  esac
fi
exit $status
