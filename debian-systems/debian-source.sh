#!/bin/sh
# Makes what a Debian build starts from, in DEST: the upstream tarball, the
# git tree without debian/ with the commit's time stamps, made twice to
# show that it is the same bytes; that tarball unpacked with debian/ beside
# it; and the source package made from them by dpkg-source. It takes what
# git has: the last commit and the changes to tracked files. Prints the
# path of the source package's .dsc.
# usage: debian-source.sh DEST
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
dest=$1
need git:git xz:xz-utils dpkg-source:dpkg-dev
version=$(debian_changelog Version)
upstream=${version%-*}
rev=$(tree_revision)
orig() { git -C "$src" archive --prefix="grade-$upstream/" "$rev" ':!debian' | xz -T1; }

tarball=$dest/grade_$upstream.orig.tar.xz
mkdir -p "$dest"
orig >"$tarball"
sleep 1
orig | cmp -s - "$tarball" || fail "the upstream tarball differs when made again"
! tar -tJf "$tarball" | grep -q '^[^/]*/debian/' || fail "the upstream tarball holds debian/"
tar -C "$dest" -xJf "$tarball"
git -C "$src" archive "$rev" debian | tar -C "$dest/grade-$upstream" -xf -
(cd "$dest" && dpkg-source -b "grade-$upstream") >"$dest/dpkg-source.log" 2>&1 ||
  { cat "$dest/dpkg-source.log" >&2; fail "dpkg-source cannot make the source package"; }
echo "$dest/grade_$version.dsc"
