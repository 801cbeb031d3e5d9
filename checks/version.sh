#!/bin/sh
# Every file that names the release names the same one as CMake's project,
# which takes it from CHANGELOG.md: the manual page and, where the Debian
# packaging is present (it is not in the upstream tarball),
# debian/changelog, whose version is the upstream one followed by a Debian
# revision: its upstream part is exactly the version.
# DEBIAN_CHANGELOG, for the check's own test, is read in debian/changelog's place.
# usage: version.sh SOURCE_DIR VERSION [DEBIAN_CHANGELOG]
set -eu
src=$1 version=$2 changelog=${3:-$1/debian/changelog}
status=0
check() {
  if [ "$2" != "$3" ]; then
    echo "$1 names '$2', not '$3'" >&2
    status=1
  fi
}
check grade.1 "$(sed -n 's/^\.Os grade //p' "$src/grade.1")" "$version"
if [ -f "$changelog" ]; then
  debian=$(sed -n '1s/^grade (\([^)]*\)).*/\1/p' "$changelog")
  # The upstream part is all before the last hyphen, less any epoch.
  upstream=${debian%-*}
  upstream=${upstream#*:}
  case $debian in
    *-*) check "debian/changelog's upstream part" "$upstream" "$version" ;;
    *) echo "debian/changelog names '$debian', with no Debian revision" >&2; status=1 ;;
  esac
fi
exit $status
