#!/bin/sh
# Builds the Debian package and checks it as Debian's own machines do, in
# clean systems of the given release, from what git has (the last commit
# and the changes to tracked files):
#  1. the upstream tarball, alike when made twice, and the source package;
#  2. sbuild in a clean chroot, with the tests; and after it, sbuild's own
#     runs, each of which must pass (sbuild.conf): for the upload's own
#     distribution (debian/changelog's), lintian as Debian's archive runs
#     it there, inside that chroot, on the source and binary packages;
#     piuparts, installing and purging the package in a clean minimal
#     system; and autopkgtest, the installed program's tests in a testbed
#     of their own;
#  3. sbuild again with nocheck: the same .deb;
#  4. its fields and files, and blhc on the build's own log;
#  5. on this machine's own release, reprotest's second build, under another
#     folder, time, locale, file order and more, to the same bytes.
# Nothing of it is installed on this machine. Prints how long each step took.
# GRADE_BUILD_USER names a throwaway user for reprotest to build as.
# usage: debian-systems/package.sh RELEASE   (RELEASE: one of lib.sh's releases)
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
release=$(release_of "${1:-}")
need dpkg-parsechangelog:dpkg-dev blhc:blhc reprotest:reprotest piuparts:piuparts \
  autopkgtest:autopkgtest licensecheck:licensecheck sbuild:sbuild mmdebstrap:mmdebstrap \
  newuidmap:uidmap git:git sudo:sudo perl:perl-base
upload=$(upload_release)
host=$(host_release)
version=$(debian_changelog Version)
arch=$(dpkg --print-architecture)
scratch
field() { dpkg-deb -f "$1" "$2"; }

# 1. The source package.
dsc=$("$here/debian-source.sh" "$work/source")
took "source package $(basename "$dsc"), from an upstream tarball made twice alike"

# 2. Built in a clean chroot with the tests, then checked by sbuild's own
# runs. The upload's distribution runs its own lintian, as its archive
# does, and shows every tag: info, experimental and pedantic ones too.
# piuparts installs, upgrades to itself, removes and purges the package in
# a clean minimal system, from the release's main archive on this
# machine's own mirror; autopkgtest runs its tests in a testbed made from
# that system, with the test Depends installed from the archive.
# sbuild fails the build where one of them fails: so the configuration
# that sbuild.sh hands sbuild says, read in sbuild's place (GRADE_SBUILD);
# lenient_sbuild tried first on copies of sbuild.conf that each let one of
# them fail, which it must name. The trial's folder holds a space and a
# quote, which sbuild, reading a configuration's path inside Perl text,
# must not be handed.
trial="$work/trial 'q'"
mkdir -p "$trial"
for run in lintian piuparts autopkgtest; do
  grep -v "^.${run}_require_success" "$here/sbuild.conf" >"$trial/sbuild.conf"
  want=$(echo "${run}_REQUIRE_SUCCESS" | tr '[:lower:]' '[:upper:]')
  got=$(lenient_sbuild "$trial/sbuild.conf") || fail "$release: sbuild cannot read $trial/sbuild.conf"
  [ "$got" = "$want" ] || fail "$release: lenient_sbuild does not name a failed $run let pass"
done
# shellcheck disable=SC2016 # the probe's own text
printf '#!/bin/sh\n. "$GRADE_LIB"\nlenient_sbuild\n' >"$work/lenient"
chmod +x "$work/lenient"
GRADE_LIB=$here/lib.sh GRADE_SBUILD=$work/lenient "$here/sbuild.sh" "$release" "$trial/lenient.out" /dev/null
lenient=$(cat "$trial/lenient.out/sbuild.out")
[ -z "$lenient" ] || fail "$release: sbuild.sh configures sbuild to let a failure pass: $lenient"
minbase=$("$here/system-tarball.sh" "$release" minbase)
mirror=$("$here/mirrors.sh" "$release" | awk -v r="$release" '$3 == r { print $2; exit }')
[ -n "$mirror" ] || fail "$release: no Debian mirror in this machine's apt sources, for piuparts"
lint=
[ "$release" != "$upload" ] ||
  lint="--run-lintian --lintian-opt=--display-info --lintian-opt=--display-experimental --lintian-opt=--pedantic"
# The build prints what dpkg-shlibdeps and debhelper found for Depends.
# Newer debconf leaves its scratch folder behind, which piuparts 1.6 knows
# to ignore and Debian 12's 1.1.7 does not.
# shellcheck disable=SC2086 # the options are words
"$here/sbuild.sh" "$release" "$work/check" "$dsc" --source $lint --log-external-command-output \
  --finished-build-commands='sed "s/^/substvars: /" %SBUILD_PKGBUILD_DIR/debian/grade.substvars' \
  --run-piuparts --piuparts-opt="--basetgz=$minbase" --piuparts-opt="--distribution=$release" \
  --piuparts-opt="--mirror=$mirror main" --piuparts-opt=--ignore=/var/cache/debconf/tmp.ci/ \
  --run-autopkgtest --autopkgtest-opt=-U --autopkgtest-opt=-- --autopkgtest-opt=unshare \
  --autopkgtest-opt="--release=$release" --autopkgtest-opt="--tarball=$minbase"
deb=$work/check/grade_${version}_$arch.deb
sbuild_log=$work/check/grade_${version}_$arch.build
[ -f "$deb" ] || fail "$release: sbuild made no $(basename "$deb")"
# What the build did, and what ran after it: autopkgtest's tests print a
# ctest summary and compile lines of their own.
log=$work/check/build.log after=$work/check/after.log
sed '/^| Post Build /,$d' "$sbuild_log" >"$log"
sed -n '/^| Post Build /,$p' "$sbuild_log" >"$after"
passed=$(grep -E '^[0-9]+% tests passed' "$log") || fail "$release: the build ran no tests ($log)"
grep -q '^Piuparts: pass$' "$sbuild_log" || fail "$release: sbuild ran no piuparts ($sbuild_log)"
grep -q '^Autopkgtest: pass$' "$sbuild_log" || fail "$release: sbuild ran no autopkgtest ($sbuild_log)"
# Its test Depends promise every prerequisite: no test may skip, which
# sbuild would pass (left_out is tried on what it must find by
# debian-systems/selftest.sh).
left=$(left_out "$after")
[ -z "$left" ] || fail "$release: autopkgtest left tests out: $left"
took "sbuild with the tests: $passed; piuparts: $(sed -n 's/.*INFO: \(PASS: .*\)/\1/p' "$after" | tail -1);\
 autopkgtest: $(sed -n '/@@@@ summary/,$p' "$after" | sed -n 2p | tr -s ' ')"

# 3. Again without the tests: the same .deb.
DEB_BUILD_OPTIONS=nocheck "$here/sbuild.sh" "$release" "$work/nocheck" "$dsc" --profiles=nocheck
! grep -qE 'tests passed' "$work/nocheck/grade_${version}_$arch.build" || fail "$release: the nocheck build ran the tests"
cmp "$deb" "$work/nocheck/$(basename "$deb")" || fail "$release: the nocheck build made another .deb"
took "sbuild nocheck: the same .deb"

# 4. What the package holds, and the lints. The check is tried first on
# the package broken in each way it must catch, each of which it must name
# (and by debian-systems/selftest.sh on an unhardened one and a test skipped).
mutant() {
  rm -rf "$work/mutant"
  dpkg-deb -R "$deb" "$work/mutant"
  (cd "$work/mutant" && sh -c "$1")
  dpkg-deb --root-owner-group -b "$work/mutant" "$work/mutant.deb" >/dev/null
}
finds() {
  if "$here/deb-check.sh" "$2" "$3" 2>"$work/finds.err"; then
    fail "$release: deb-check.sh passed a package with $1"
  fi
  grep -q "$4" "$work/finds.err" || { cat "$work/finds.err" >&2; fail "$release: deb-check.sh did not name $1"; }
  echo "$release: deb-check.sh finds $1: $(grep "$4" "$work/finds.err" | sed 's/^deb-check\.sh: [^:]*: //')"
}
mutant 'sed -i "s/^Depends: .*/Depends: libstdc++6/" DEBIAN/control'
finds "a hand-written Depends" "$work/mutant.deb" "$log" "Depends is 'libstdc++6'"
mutant 'sed -i "s/^License: .*/License: BSD-2-clause/" usr/share/doc/grade/copyright'
finds "another licence" "$work/mutant.deb" "$log" "copyright declares 'BSD-2-clause'"
"$here/deb-check.sh" "$deb" "$log" || fail "$release: the package is not as it must be"
# No error or warning, but the one that belongs to an upload: a first upload
# closes its ITP bug, which a package built here has none of. Nor may the
# package lag behind the current Policy. Debian 12's lintian knows no Policy
# after 4.6.2, so it is the upload's distribution whose lintian judges.
if [ "$release" = "$upload" ]; then
  report=$(sed -n '/^Running lintian\.\.\./,/^+---/p' "$log" | grep -E '^[EWIPXO]: grade[^ ]*( source)?: ') ||
    fail "$release: lintian printed no tags, not even the expected one ($log)"
  echo "$report"
  ! echo "$report" | grep -E '^[EW]: |out-of-date-standards-version' |
    grep -Ev '^W: [^ ]+: initial-upload-closes-no-bugs( |$)' >&2 || fail "$release: lintian found the above"
  lintian="lintian clean"
else
  lintian="lintian left to $upload's"
fi
# Every compile and link line with Debian's hardening flags.
blhc --debian --line-numbers "$log" >&2 || fail "$release: blhc found the above in the build log"
took "$(basename "$deb"): Depends: $(field "$deb" Depends); blhc clean; $lintian"

# 5. The same bytes again, from reprotest's second build of the source
# package: another folder, time, umask, locale, time zone, file order
# (disorderfs), host name, kernel personality and, given one, user.
# It builds on this machine, so only for this machine's release.
if [ "$release" = "$host" ]; then
  shim='' vary=-user_group
  if [ -n "${GRADE_BUILD_USER:-}" ]; then
    # disorderfs then mounts as that user.
    su -s /bin/sh -c 'test -w /dev/fuse' "$GRADE_BUILD_USER" ||
      fail "$release: $GRADE_BUILD_USER cannot open /dev/fuse (chmod 666 /dev/fuse, as udev would)"
    # Both go through sudo, or reprotest refuses to vary the user. It runs
    # sudo -h localhost, which bookworm's sudo 1.9.13 refuses for a command;
    # a sudo first in PATH drops the option.
    vary=user_group.available+=$GRADE_BUILD_USER:$GRADE_BUILD_USER,domain_host.use_sudo=1
    mkdir "$work/bin"
    # shellcheck disable=SC2016 # its words are for that script
    printf '#!/bin/sh\n[ "$1" = -h ] && shift 2\nexec /usr/bin/sudo "$@"\n' >"$work/bin/sudo"
    chmod +x "$work/bin/sudo"
    shim=$work/bin:
  else
    echo "reprotest leaves the user as it is (GRADE_BUILD_USER names one to build as)"
  fi
  (cd "$work/source" && PATH=$shim$PATH DEB_BUILD_OPTIONS=nocheck reprotest --vary="$vary" "$(basename "$dsc")" -- null) \
    >"$work/reprotest.log" 2>&1 || { tail -50 "$work/reprotest.log" >&2; fail "$release: reprotest failed (the end of its log is above)"; }
  grep -A5 '^Reproduction successful' "$work/reprotest.log" |
    sed -n 's/^\([0-9a-f]\{64\}\)  .*\/\(.*\)/reproducible \2 \1/p'
  took "reprotest"
else
  echo "$release: reprotest builds on this machine, so for $host only"
fi
