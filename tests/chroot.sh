#!/bin/sh
# Prints the path of a clean Debian 12 system as a tarball, made by
# mmdebstrap from this machine's own apt sources and cached for a day:
# buildd, what sbuild builds in (build-essential and apt), or minbase, the
# smallest system, where piuparts installs the package and autopkgtest tests
# it. Made without root's privileges, in a user namespace, so it needs
# subordinate ids.
# usage: chroot.sh buildd|minbase
set -eu
variant=$1
fail() { echo "chroot.sh: $*" >&2; exit 1; }
suite=bookworm
arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-$HOME/.cache}
case $variant in
  # Where sbuild's unshare mode looks for it by name.
  buildd) tarball=$cache/sbuild/$suite-$arch.tar.zst ;;
  # piuparts unpacks it with tar -z.
  minbase) tarball=$cache/grade/$suite-$arch-minbase.tar.gz ;;
  *) fail "no such variant: $variant" ;;
esac

user=$(id -un)
for f in /etc/subuid /etc/subgid; do
  grep -q "^$user:" "$f" 2>/dev/null ||
    fail "no subordinate ids for $user in $f; add the line '$user:100000:65536' to /etc/subuid and /etc/subgid"
done

if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
  sources=
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ ! -f "$f" ] || sources="$sources $f"
  done
  [ -n "$sources" ] || fail "this machine has no apt sources to make the $variant chroot from"
  mkdir -p "$(dirname "$tarball")"
  log=$tarball.log
  # Made aside, with the name's compression, and moved into place, so that a
  # failed run leaves no half tarball.
  new=$(dirname "$tarball")/new-$(basename "$tarball")
  # shellcheck disable=SC2086 # one word per sources file
  if ! mmdebstrap --mode=unshare --variant="$variant" "$suite" "$new" $sources >"$log" 2>&1; then
    rm -f "$new"
    tail -15 "$log" >&2
    fail "cannot make the $variant chroot (mmdebstrap; log: $log)"
  fi
  mv "$new" "$tarball"
  rm -f "$log"
fi
echo "$tarball"
