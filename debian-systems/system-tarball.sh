#!/bin/sh
# Prints the path of a clean Debian system of the given release as a
# tarball, made by mmdebstrap from the mirrors in this machine's own apt
# sources and cached for a day:
#   buildd   what sbuild builds in (build-essential and apt), with
#            apt-utils: a cross build's solver, which sbuild otherwise
#            copies from this machine, built against this machine's apt;
#   minbase  the smallest system, where piuparts installs the package and
#            autopkgtest tests it;
#   apt      what a container of the release starts as: apt, and no
#            package lists, where a newcomer pastes the README (fresh.sh);
#   cross    apt, the README's packages and the tools that cross.sh
#            builds and tests with, and the release's cross toolchains,
#            as inside-cross-setup.sh installs them.
# Made without root's privileges, in a user namespace, so it needs
# subordinate ids. The host gains nothing of the release.
# usage: system-tarball.sh RELEASE buildd|minbase|apt|cross   (RELEASE: one of lib.sh's releases)
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
release=$(release_of "${1:-}") variant=${2:-}
need mmdebstrap:mmdebstrap
arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-$HOME/.cache}
case $variant in
  # Where sbuild's unshare mode looks for it by name.
  buildd) tarball=$cache/sbuild/$release-$arch.tar.zst ;;
  # piuparts unpacks it with tar -z.
  minbase) tarball=$cache/grade/$release-$arch-minbase.tar.gz ;;
  apt) tarball=$cache/grade/$release-$arch-apt.tar.zst ;;
  # Three gigabytes, unpacked once a run: compression would cost more than
  # it saves.
  cross) tarball=$cache/grade/$release-$arch-cross.tar ;;
  *) fail "no such variant: $variant" ;;
esac

user=$(id -un)
for f in /etc/subuid /etc/subgid; do
  grep -q "^$user:" "$f" 2>/dev/null ||
    fail "no subordinate ids for $user in $f; add the line '$user:100000:65536' to /etc/subuid and /etc/subgid"
done

# A system is remade, too, once the script that makes it changes, or
# the README's packages, which the cross system installs.
newer="-newer $here/system-tarball.sh"
[ "$variant" != cross ] || newer="$newer -newer $here/inside-cross-setup.sh -newer $src/README.md"
# shellcheck disable=SC2086 # the test is words, or none
if [ -z "$(find "$tarball" -mmin -1440 $newer 2>/dev/null)" ]; then
  sources=$("$here/mirrors.sh" "$release")
  [ -n "$sources" ] || fail "this machine's apt sources name no Debian mirror to make the $release chroot from"
  mkdir -p "$(dirname "$tarball")"
  # Made aside, with the name's compression, and moved into place, so that a
  # failed run leaves no half tarball. A mirror that is a snapshot serves
  # Release files whose Valid-Until has passed; their signatures still count.
  # Unique to this run, as runs side by side may make the same one.
  new=$(dirname "$tarball")/new-$$-$(basename "$tarball")
  log=$new.log
  case $variant in
    buildd) set -- --variant=buildd --include=apt-utils ;;
    cross)
      # The setup's path and words reach the hook through its environment,
      # not pasted into its shell text.
      GRADE_CROSS_SETUP=$here/inside-cross-setup.sh
      GRADE_CROSS_WORDS="$release $(readme_packages README.md | paste -sd' ')"
      export GRADE_CROSS_SETUP GRADE_CROSS_WORDS
      # shellcheck disable=SC2016 # the hook's shell expands them; the words split
      set -- --variant=apt --customize-hook='chroot "$1" sh -s $GRADE_CROSS_WORDS <"$GRADE_CROSS_SETUP"' ;;
    *) set -- --variant="$variant" ;;
  esac
  if ! echo "$sources" | mmdebstrap --mode=unshare "$@" \
    --aptopt='Acquire::Check-Valid-Until "false"' "$release" "$new" - >"$log" 2>&1; then
    rm -f "$new"
    tail -15 "$log" >&2
    fail "cannot make the $release $variant chroot (mmdebstrap; log: $log)"
  fi
  mv "$new" "$tarball"
  rm -f "$log"
fi
echo "$tarball"
