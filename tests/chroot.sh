#!/bin/sh
# Prints the path of a clean Debian system of the given release as a
# tarball, made by mmdebstrap from the mirrors in this machine's own apt
# sources and cached for a day:
#   buildd   what sbuild builds in (build-essential and apt);
#   minbase  the smallest system, where piuparts installs the package and
#            autopkgtest tests it;
#   readme   apt and exactly the packages that the README's apt-get lines
#            name, where a newcomer's build and tests run (tests/fresh.sh).
# Made without root's privileges, in a user namespace, so it needs
# subordinate ids. The host gains nothing of the release.
# usage: chroot.sh RELEASE buildd|minbase|readme   (RELEASE: bookworm, trixie, unstable...)
set -eu
release=$1 variant=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "chroot.sh: $*" >&2; exit 1; }
command -v mmdebstrap >/dev/null || fail "mmdebstrap not found (Debian: mmdebstrap)"
arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-$HOME/.cache}
include='' bootstrap=$variant
case $variant in
  # Where sbuild's unshare mode looks for it by name.
  buildd) tarball=$cache/sbuild/$release-$arch.tar.zst ;;
  # piuparts unpacks it with tar -z.
  minbase) tarball=$cache/grade/$release-$arch-minbase.tar.gz ;;
  readme)
    include=$(sh "$here/readme-packages.sh" | paste -sd,)
    [ -n "$include" ] || fail "the README names no packages to apt-get install"
    # Named by the list, so that a change to the README makes a new one.
    tarball=$cache/grade/$release-$arch-readme-$(echo "$include" | cksum | cut -d' ' -f1).tar.zst
    bootstrap=apt
    ;;
  *) fail "no such variant: $variant" ;;
esac

user=$(id -un)
for f in /etc/subuid /etc/subgid; do
  grep -q "^$user:" "$f" 2>/dev/null ||
    fail "no subordinate ids for $user in $f; add the line '$user:100000:65536' to /etc/subuid and /etc/subgid"
done

if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
  sources=$(sh "$here/mirrors.sh" "$release")
  [ -n "$sources" ] || fail "this machine's apt sources name no Debian mirror to make the $release chroot from"
  mkdir -p "$(dirname "$tarball")"
  log=$tarball.log
  # Made aside, with the name's compression, and moved into place, so that a
  # failed run leaves no half tarball. A mirror that is a snapshot serves
  # Release files whose Valid-Until has passed; their signatures still count.
  new=$(dirname "$tarball")/new-$(basename "$tarball")
  if ! echo "$sources" | mmdebstrap --mode=unshare --variant="$bootstrap" ${include:+--include="$include"} \
    --aptopt='Acquire::Check-Valid-Until "false"' "$release" "$new" - >"$log" 2>&1; then
    rm -f "$new"
    tail -15 "$log" >&2
    fail "cannot make the $release $variant chroot (mmdebstrap; log: $log)"
  fi
  [ "$variant" != readme ] || rm -f "$(dirname "$tarball")/$release-$arch-readme-"*.tar.zst
  mv "$new" "$tarball"
  rm -f "$log"
fi
echo "$tarball"
