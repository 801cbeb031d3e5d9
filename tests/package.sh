#!/bin/sh
# Builds the Debian package as Debian's tools do and checks it: the fields,
# the files, lintian over the .changes, reproducibility, the dynamically
# linked build, and autopkgtest against the installed program. Run as root:
# autopkgtest installs the package, and this removes it again afterwards.
# usage: tests/package.sh [SOURCE_DIR]
set -eu
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
fail() { echo "package.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root, for autopkgtest and to hide rcrt1.o"
! dpkg-query -W -f='${Status}' grade 2>/dev/null | grep -q 'ok installed' ||
  fail "grade is installed already; this installs and removes its own"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the source in a folder of its own, as a clone would be.
copy() {
  mkdir -p "$1"
  tar -C "$src" --exclude-vcs --exclude=./build --exclude='./obj-*' -cf - . | tar -C "$1" -xf -
}
field() { dpkg-deb -f "$1" "$2"; }
lint() {
  report=$(lintian --display-info "$1" 2>&1) || { echo "$report"; fail "lintian failed on $1"; }
  ! echo "$report" | grep -E '^[EW]: |unused-override' || fail "lintian found the above in $1"
}

# 1. Source and binary packages, with the tests, as the README says.
copy "$work/one/grade"
(cd "$work/one/grade" && dpkg-buildpackage -us -uc) >"$work/one.log" 2>&1 ||
  { tail -50 "$work/one.log"; fail "dpkg-buildpackage failed"; }
ls "$work"/one/grade_*.dsc >/dev/null || fail "no .dsc"
deb=$(ls "$work"/one/grade_*.deb) || fail "no .deb"
glibc=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libc6-dev)
[ "$(field "$deb" Built-Using)" = "$glibc" ] || fail "Built-Using: '$(field "$deb" Built-Using)', not '$glibc'"
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/grade ./usr/share/man/man1/grade.1.gz ./usr/share/doc/grade/copyright \
         ./usr/share/doc/grade/changelog.gz ./usr/share/lintian/overrides/grade; do
  echo "$files" | grep -qx "$f" || fail "missing from the package: $f"
done
lint "$(ls "$work"/one/grade_*.changes)"
echo "built $(basename "$deb"): Built-Using: $glibc; lintian clean"

# 2. The same bytes again, from reprotest's second build: another folder,
# time, umask, locale, time zone, file order (disorderfs), host name and
# kernel personality. It has no second user here to vary the user with.
copy "$work/two/grade"
(cd "$work/two/grade" && DEB_BUILD_OPTIONS=nocheck reprotest --vary=-user_group .) \
  >"$work/two.log" 2>&1 || { tail -50 "$work/two.log"; fail "reprotest found differences"; }
grep -A5 '^Reproduction successful' "$work/two.log" | sed -n 's/^\([0-9a-f]\{64\}\)  .*\/\(.*\)/reproducible \2 \1/p'

# 3. Where static PIE cannot link (rcrt1.o hidden, as on architectures whose
# C library has none), the package is dynamic: no Built-Using, no override.
copy "$work/dyn/grade"
(cd "$work/dyn/grade" && DEB_BUILD_OPTIONS=nocheck sh "$src/tests/hide-rcrt1.sh" dpkg-buildpackage -us -uc -b) \
  >"$work/dyn.log" 2>&1 || { tail -50 "$work/dyn.log"; fail "the dynamic build failed"; }
grep -q 'static PIE does not link here (.*rcrt1.o' "$work/dyn.log" || fail "the dynamic build did not say why"
dyn=$(ls "$work"/dyn/grade_*.deb)
[ -z "$(field "$dyn" Built-Using)" ] || fail "the dynamic package has Built-Using"
field "$dyn" Depends | grep -q 'libstdc++6' || fail "the dynamic package does not depend on libstdc++6"
! dpkg-deb -c "$dyn" | grep -q lintian || fail "the dynamic package carries a lintian override"
lint "$(ls "$work"/dyn/grade_*.changes)"
echo "dynamic $(basename "$dyn"): Depends: $(field "$dyn" Depends); lintian clean"

# 4. The tests against the installed program; then the machine as it was.
status=0
autopkgtest "$deb" "$work/one/grade/" -- null >"$work/autopkgtest.log" 2>&1 || status=$?
apt-get purge -y grade >/dev/null 2>&1 || true
if [ "$status" != 0 ]; then
  tail -50 "$work/autopkgtest.log"
  fail "autopkgtest failed ($status)"
fi
sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | sed -n 2p
