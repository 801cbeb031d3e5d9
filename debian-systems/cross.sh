#!/bin/sh
# grade on each architecture that a Debian release builds, with the
# release's own cross toolchains and qemu-user, in a clean system of the
# release (system-tarball.sh's cross variant), for each foreign architecture that
# the release's Release file names, or those named:
#  - the upstream default cross-built and checked, and the black-box tests
#    run against it under qemu (inside-cross.sh says how);
#  - where the release is the upload's distribution (debian/changelog's;
#    unstable for UNRELEASED), as Debian's buildds build it: the package
#    cross-built by sbuild in a clean chroot (--host, the profiles cross and
#    nocheck), side by side, then checked and tested alike.
# An architecture that cannot be done is named, with why. This machine
# gains no package and no foreign architecture; the system is unpacked for
# this run alone, in a user namespace, and takes the tree as git has it.
# Prints the tools' versions, each finding, how long each part took, and
# then the outcome of each architecture's tests.
# usage: debian-systems/cross.sh RELEASE [ARCH]...   (RELEASE: one of lib.sh's releases)
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
release=$(release_of "${1:-}")
shift
need mmdebstrap:mmdebstrap mmtarfilter:mmdebstrap git:git tar:tar dpkg-parsechangelog:dpkg-dev
upload=$(upload_release)
[ "$release" != "$upload" ] || need sbuild:sbuild newuidmap:uidmap xz:xz-utils zstd:zstd dpkg-source:dpkg-dev
scratch

system=$("$here/system-tarball.sh" "$release" cross)
tar -C "$work" -xf "$system" ./cross || fail "$release: $system holds no list of architectures"
archs=$work/cross/archs
sed "s/^/$release: tools: /" "$work/cross/versions"
# Every foreign architecture of the release, or those named.
# shellcheck disable=SC2046 # the architectures are words
[ $# -gt 0 ] || set -- $(cut -d' ' -f1 "$archs")
[ $# -gt 0 ] || fail "$release: $system names no foreign architecture"
took "the cross system"

# The package for each architecture that the release's toolchains build,
# each sbuild in its own chroot, side by side.
mkdir -p "$work/in/debs" "$work/log"
if [ "$release" = "$upload" ]; then
  dsc=$("$here/debian-source.sh" "$work/source")
  # Made, where it is not yet, once for all of them.
  "$here/system-tarball.sh" "$release" buildd >/dev/null
  for arch; do
    # No toolchain or qemu for it, or nothing to cross-build with: the first why.
    why=$(sed -n "s/^$arch - //p" "$archs" "$work/cross/sbuild" | head -1)
    if [ -n "$why" ]; then
      echo "$arch package: not done: $why" >"$work/package-$arch.line"
      continue
    fi
    # What stands in for a missing crossbuild-essential-ARCH (sbuild.conf).
    core=$(sed -n "s/^$arch \(.\)/\1/p" "$work/cross/sbuild")
    (GRADE_CROSS_CORE_DEPENDS=${core:+"$arch $core"} DEB_BUILD_OPTIONS=nocheck "$here/sbuild.sh" "$release" "$work/deb-$arch" "$dsc" --host="$arch" \
      --profiles=cross,nocheck >"$work/log/sbuild-$arch.log" 2>&1 &&
      cp "$work/deb-$arch"/grade_*_"$arch".deb "$work/in/debs/" ||
      echo "$arch package: FAILED: $(tail -1 "$work/log/sbuild-$arch.log") (log: $work/log/sbuild-$arch.log)" \
        >"$work/package-$arch.line") &
  done
  wait
  took "sbuild --host for each: $(cd "$work/in/debs" && echo *)"
fi

run_in_system "$system" "$here/inside-cross.sh" "$@"
status=0
grep -qx end "$work/status" || { echo "$me: $release: not every step ran" >&2; status=1; }
# The findings, each log named where this machine has it.
{
  grep -vx end "$work/status"
  cat "$work"/package-*.line 2>/dev/null || true
} | sed "s|(log: /log/|(log: $work/log/|" >"$work/findings"
sed "s/^/$release: /" "$work/findings"
took "builds and tests"
failed=$(sed -n 's|.*: FAILED: .*(log: \(.*\))$|\1|p' "$work/findings")
if [ -n "$failed" ]; then
  echo "$failed" | while read -r log; do tail -30 "$log" >&2; done
  status=1
fi
# Each part of each architecture has an outcome (no_outcome, which
# debian-systems/selftest.sh tries on what it must find): the package only for
# the upload's release.
parts=upstream
[ "$release" != "$upload" ] || parts="upstream package"
missing=$(no_outcome "$work/findings" "$parts" "$@")
if [ -n "$missing" ]; then
  echo "$missing" | sed "s/^/$me: $release: /; s/\$/: no outcome/" >&2
  status=1
fi
echo "$release: the outcomes:"
grep -E "^[^ ]+ (upstream|package): $outcome" "$work/findings" | sed "s/^/$release: /"
exit $status
