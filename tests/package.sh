#!/bin/sh
# Builds the Debian package and checks it as Debian's own machines do, from
# what git has (the last commit and the changes to tracked files):
#  1. the upstream tarball, alike when made twice, and the source package;
#  2. sbuild in a clean chroot, with the tests, and again with nocheck:
#     the same .deb;
#  3. its fields and files; lintian on the .changes, blhc on the build log;
#  4. reprotest's second build, under another folder, time, locale, file
#     order and more, to the same bytes;
#  5. piuparts, installing and purging it in a clean system;
#  6. autopkgtest, the installed program's tests in a testbed of its own.
# Nothing of it is installed on this machine. Prints how long each step took.
# GRADE_BUILD_USER names a throwaway user for reprotest to build as.
# usage: tests/package.sh [SOURCE_DIR]
set -eu
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
tests=$src/tests
fail() { echo "package.sh: $*" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
# Kept when a step fails, for its logs.
trap 'if [ $? = 0 ]; then rm -rf "$work"; else echo "package.sh: logs kept in $work" >&2; fi' EXIT
field() { dpkg-deb -f "$1" "$2"; }
started=$(date +%s)
took() {
  now=$(date +%s)
  echo "$1 ($((now - started)) s)"
  started=$now
}

# 1. The source package.
dsc=$(sh "$tests/debian-source.sh" "$src" "$work/source")
took "source package $(basename "$dsc"), from an upstream tarball made twice alike"

# 2. Built twice in a clean chroot: with the tests, and with none.
sh "$tests/sbuild.sh" "$work/check" "$dsc" --source
deb=$work/check/grade_${version}_$arch.deb
log=$work/check/grade_${version}_$arch.build
[ -f "$deb" ] || fail "sbuild made no $(basename "$deb")"
passed=$(grep -E '^[0-9]+% tests passed' "$log") || fail "the build ran no tests ($log)"
took "sbuild with the tests: $passed"
DEB_BUILD_OPTIONS=nocheck sh "$tests/sbuild.sh" "$work/nocheck" "$dsc" --profiles=nocheck
! grep -qE 'tests passed' "$work/nocheck/grade_${version}_$arch.build" || fail "the nocheck build ran the tests"
cmp "$deb" "$work/nocheck/$(basename "$deb")" || fail "the nocheck build made another .deb"
took "sbuild nocheck: the same .deb"

# 3. What the package holds, and the lints.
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
changes=$work/check/grade_${version}_$arch.changes
report=$(lintian --display-info "$changes" 2>&1) || { echo "$report" >&2; fail "lintian failed"; }
echo "$report" | sed -n '/^[EWI]: /p'
! echo "$report" | grep -E '^[EW]: ' | grep -Ev '^W: [^ ]+: initial-upload-closes-no-bugs( |$)' >&2 ||
  fail "lintian found the above"
# Every compile and link line with Debian's hardening flags.
blhc --debian --line-numbers "$log" >&2 || fail "blhc found the above in the build log"
took "$(basename "$deb"): Depends: $(field "$deb" Depends); lintian and blhc clean"

# 4. The same bytes again, from reprotest's second build of the source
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
(cd "$work/source" && PATH=$shim$PATH DEB_BUILD_OPTIONS=nocheck reprotest --vary="$vary" "$(basename "$dsc")" -- null) \
  >"$work/reprotest.log" 2>&1 || { tail -50 "$work/reprotest.log" >&2; fail "reprotest found differences"; }
grep -A5 '^Reproduction successful' "$work/reprotest.log" |
  sed -n 's/^\([0-9a-f]\{64\}\)  .*\/\(.*\)/reproducible \2 \1/p'
took "reprotest"

# 5. Installed, upgraded to itself, removed and purged in a clean minimal
# system, from this machine's own Debian mirror.
minbase=$(sh "$tests/chroot.sh" minbase)
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
  sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' | head -1)
[ -n "$mirror" ] || fail "no Debian mirror in this machine's apt sources, for piuparts"
piuparts --basetgz="$minbase" --distribution=bookworm --mirror="$mirror main" "$deb" >"$work/piuparts.log" 2>&1 ||
  { tail -30 "$work/piuparts.log" >&2; fail "piuparts failed (log: $work/piuparts.log)"; }
took "piuparts: $(sed -n 's/.*INFO: \(PASS: .*\)/\1/p' "$work/piuparts.log" | tail -1)"

# 6. The installed program's tests, in a testbed of their own: the minimal
# system, with the test Depends installed from the archive.
autopkgtest -U "$deb" "$dsc" -- unshare --release=bookworm --tarball="$minbase" >"$work/autopkgtest.log" 2>&1 ||
  { tail -50 "$work/autopkgtest.log" >&2; fail "autopkgtest failed (log: $work/autopkgtest.log)"; }
took "autopkgtest: $(sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | sed -n 2p | tr -s ' ')"
