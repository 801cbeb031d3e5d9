#!/bin/sh
# Builds the Debian package as the README says and checks it: the upstream
# tarball alike when made twice, the source and binary packages, their
# fields and files, lintian over the .changes, a second build by reprotest,
# and autopkgtest against the installed program. It packages what git has:
# the last commit and the changes to tracked files. Run as root: autopkgtest
# installs the package, and this removes it again afterwards.
# GRADE_BUILD_USER names a throwaway user for reprotest to build as.
# usage: tests/package.sh [SOURCE_DIR]
set -eu
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
fail() { echo "package.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root, for autopkgtest"
! dpkg-query -W -f='${Status}' grade 2>/dev/null | grep -q 'ok installed' ||
  fail "grade is installed already; this installs and removes its own"
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
field() { dpkg-deb -f "$1" "$2"; }

# 1. The upstream tarball, made twice alike, and the tree to build.
tree=$(sh "$src/tests/debian-source.sh" "$src" "$work/one")
echo "upstream tarball: grade_$upstream.orig.tar.xz, the same bytes twice"

# 2. Source and binary packages, with the tests.
(cd "$tree" && dpkg-buildpackage -us -uc) >"$work/one.log" 2>&1 ||
  { tail -50 "$work/one.log"; fail "dpkg-buildpackage failed"; }
for f in "grade_$version.dsc" "grade_$version.debian.tar.xz" "grade_${version}_$arch.deb"; do
  [ -f "$work/one/$f" ] || fail "dpkg-buildpackage made no $f"
done
deb=$work/one/grade_${version}_$arch.deb
[ -z "$(field "$deb" Built-Using)" ] || fail "Built-Using: $(field "$deb" Built-Using)"
field "$deb" Depends | grep -q 'libstdc++6' || fail "Depends names no libstdc++6: $(field "$deb" Depends)"
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/grade ./usr/share/man/man1/grade.1.gz ./usr/share/doc/grade/copyright \
         ./usr/share/doc/grade/changelog.gz ./usr/share/doc/grade/changelog.Debian.gz; do
  echo "$files" | grep -qx "$f" || fail "missing from the package: $f"
done
! echo "$files" | grep -q lintian || fail "the package carries a lintian override"
dpkg-deb -x "$deb" "$work/root"
readelf -lW "$work/root/usr/bin/grade" | grep -q INTERP || fail "the package's grade is not linked dynamically"
gzip -dc "$work/root/usr/share/doc/grade/changelog.gz" | cmp - "$src/CHANGELOG.md" ||
  fail "changelog.gz is not the upstream changelog"

# No error or warning, but the one that belongs to an upload: a first upload
# closes its ITP bug, which a package built here has none of.
report=$(lintian --display-info "$work/one/grade_${version}_$arch.changes" 2>&1) ||
  { echo "$report"; fail "lintian failed"; }
! echo "$report" | grep -E '^[EW]: ' | grep -Ev '^W: [^ ]+: initial-upload-closes-no-bugs( |$)' ||
  fail "lintian found the above"
echo "built $(basename "$deb"): Depends: $(field "$deb" Depends); lintian clean"

# 3. The same bytes again, from reprotest's second build of the source
# package: another folder, time, umask, locale, time zone, file order
# (disorderfs), host name, kernel personality and, given one, user.
shim='' vary=-user_group
if [ -n "${GRADE_BUILD_USER:-}" ]; then
  # disorderfs then mounts as that user.
  su -s /bin/sh -c 'test -w /dev/fuse' "$GRADE_BUILD_USER" ||
    fail "$GRADE_BUILD_USER cannot open /dev/fuse (chmod 666 /dev/fuse, as udev would)"
  # Both go through sudo, or reprotest refuses to vary the user. It runs
  # sudo -h localhost, which bookworm's sudo 1.9.13 refuses for a command;
  # a sudo first in PATH drops the option.
  vary=user_group.available+=$GRADE_BUILD_USER:$GRADE_BUILD_USER,domain_host.use_sudo=1
  mkdir "$work/bin"
  printf '#!/bin/sh\n[ "$1" = -h ] && shift 2\nexec /usr/bin/sudo "$@"\n' >"$work/bin/sudo"
  chmod +x "$work/bin/sudo"
  shim=$work/bin:
else
  echo "reprotest leaves the user as it is (GRADE_BUILD_USER names one to build as)"
fi
(cd "$work/one" && PATH=$shim$PATH DEB_BUILD_OPTIONS=nocheck reprotest --vary="$vary" "grade_$version.dsc" -- null) \
  >"$work/two.log" 2>&1 || { tail -50 "$work/two.log"; fail "reprotest found differences"; }
grep -A5 '^Reproduction successful' "$work/two.log" |
  sed -n 's/^\([0-9a-f]\{64\}\)  .*\/\(.*\)/reproducible \2 \1/p'

# 4. The tests against the installed program; then the machine as it was.
status=0
autopkgtest "$deb" "$work/one/grade_$version.dsc" -- null >"$work/autopkgtest.log" 2>&1 || status=$?
apt-get purge -y grade >/dev/null 2>&1 || true
if [ "$status" != 0 ]; then
  tail -50 "$work/autopkgtest.log"
  fail "autopkgtest failed ($status)"
fi
sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | sed -n 2p
