#!/bin/sh
# Builds a source package as Debian's buildds do: sbuild, in a clean chroot
# of the given release that holds only build-essential, then the
# Build-Depends. The results and the build log (OUT/*.build) land in OUT.
# Further options go to sbuild, such as --host=ARCH, --profiles=nocheck or
# --run-piuparts; what runs after the build, and how strictly, is
# sbuild.conf's. DEB_BUILD_OPTIONS passes through. GRADE_SBUILD names a
# program run in sbuild's place, given what sbuild would be given, as
# package.sh's trial of what sbuild is configured with.
# usage: sbuild.sh RELEASE OUT DSC [SBUILD_OPTION]...
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
release=$1 out=$2 dsc=$3
shift 3
need sbuild:sbuild dpkg-parsechangelog:dpkg-dev
chroot=$("$here/system-tarball.sh" "$release" buildd)
mkdir -p "$out"
out=$(cd "$out" && pwd) dsc=$(realpath "$dsc")
# sbuild reads its configuration's path inside Perl text, which a quote in
# the path would end: a copy in OUT, named from there.
cp "$here/sbuild.conf" "$out/sbuild.conf"
# The chroot is the release at hand; the .changes names the upload's
# distribution, debian/changelog's.
if ! (cd "$out" && SBUILD_CONFIG=./sbuild.conf "${GRADE_SBUILD:-sbuild}" --chroot-mode=unshare --chroot="$chroot" \
  --dist="$(debian_changelog Distribution)" --build-dir="$out" "$@" "$dsc") >"$out/sbuild.out" 2>&1; then
  for log in "$out"/*.build "$out/sbuild.out"; do
    [ -f "$log" ] && break
  done
  # What went wrong comes before the clean-up and the summary; apt's own
  # errors, such as an archive out of reach, may come well before.
  sed '/^| \(Cleanup\|Summary\)  /,$d' "$log" | tail -30 >&2
  grep -E -A1 '^Err:' "$log" | grep -v '^--$' | head -10 >&2 || true
  grep -E '^E: ' "$log" | head -5 >&2 || true
  fail "$release: sbuild of $(basename "$dsc")${*:+ ($*)} failed (log: $log)"
fi
