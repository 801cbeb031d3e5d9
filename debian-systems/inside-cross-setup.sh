#!/bin/sh
# Run by system-tarball.sh in a clean system of the release, with its package
# lists: installs the tools that cross.sh builds and tests with, qemu-user
# and, for each foreign architecture that the release's Release file names,
# the release's cross toolchain for it. Writes /cross/archs, a line for each
# of those architectures: "ARCH TRIPLET QEMU" where the toolchain and qemu
# are there, or "ARCH - WHY" where not; /cross/sbuild, "ARCH" where sbuild
# can cross-build a package for it, "ARCH PACKAGE..." where it can with those
# in place of the missing crossbuild-essential-ARCH, or "ARCH - WHY"; and
# /cross/versions, the tools'.
# usage: sh -s RELEASE PACKAGE... <inside-cross-setup.sh   (PACKAGEs: the README's)
set -eu
release=$1
shift
export DEBIAN_FRONTEND=noninteractive
# Without a sync of each file: the system is thrown away or packed whole.
install() { apt-get install -y --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "$@" >/dev/null; }
# The README's packages; the tests' locale, as HACKING.md's tools give it.
install "$@" binutils dpkg-dev qemu-user locales libc-l10n
mkdir /cross

# The release's own Release file, not its -updates' or -security's.
release_file=$(grep -lE "^(Suite|Codename): $release\$" /var/lib/apt/lists/*InRelease | head -1)
[ -n "$release_file" ] || { echo "no Release file for $release" >&2; exit 1; }
native=$(dpkg --print-architecture)
# "all" names the packages for every architecture.
archs=$(sed -n 's/^Architectures: //p' "$release_file" | tr ' ' '\n' | grep -vx -e "$native" -e all)
# Debian names a cross toolchain by the architecture's GNU triplet.
triplet() { dpkg-architecture -a "$1" -q DEB_HOST_GNU_TYPE 2>/dev/null; }
toolchains=
for arch in $archs; do
  ! apt-cache show "g++-$(triplet "$arch")" >/dev/null 2>&1 || toolchains="$toolchains g++-$(triplet "$arch")"
done
# shellcheck disable=SC2086 # the packages are words
[ -z "$toolchains" ] || install $toolchains

qemu=$(dpkg-query -W -f='${Version}' qemu-user)
for arch in $archs; do
  triplet=$(triplet "$arch")
  # qemu names two CPUs otherwise than GNU does.
  cpu=${triplet%%-*}
  case $cpu in
    i?86) cpu=i386 ;;
    powerpc64le) cpu=ppc64le ;;
  esac
  if ! command -v "$triplet-g++" >/dev/null; then
    echo "$arch - $release has no package g++-$triplet"
  elif ! command -v "qemu-$cpu" >/dev/null; then
    echo "$arch - qemu-user $qemu has no qemu-$cpu"
  else
    echo "$arch $triplet qemu-$cpu"
  fi
done >/cross/archs
# What sbuild installs to cross-build a package for each: its
# crossbuild-essential package; where the release has none, what one would
# bring, read off another architecture's (its triplet and name swapped for
# this one's, each package checked to be there) and named for sbuild's
# crossbuild_core_depends, with what sbuild adds to its own default.
reference=
for arch in $archs; do
  apt-cache show "crossbuild-essential-$arch" >/dev/null 2>&1 || continue
  reference=$arch
  break
done
# core_depends ARCH: the packages, each qualified for sbuild, or nothing.
core_depends() {
  [ -n "$reference" ] || return 0
  from=$(triplet "$reference") to=$(triplet "$1")
  # The first of each dependency's alternatives, without its version.
  deps=$(apt-cache show --no-all-versions "crossbuild-essential-$reference" |
    sed -n 's/^Depends: //p' | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g')
  out=
  for dep in $deps; do
    dep=$(echo "$dep" | sed "s/$from/$to/g; s/:$reference\$/:$1/")
    apt-cache show --no-all-versions "${dep%%:*}" >/dev/null 2>&1 || return 0
    out="$out ${dep%%:*}:native"
  done
  echo "${out# } libc-dev:$1 libstdc++-dev:$1"
}
for arch in $archs; do
  if apt-cache show "crossbuild-essential-$arch" >/dev/null 2>&1; then
    echo "$arch"
  elif deps=$(core_depends "$arch") && [ -n "$deps" ]; then
    echo "$arch $deps"
  else
    echo "$arch - $release has no package crossbuild-essential-$arch${reference:+, nor for it all that crossbuild-essential-$reference brings}"
  fi
done >/cross/sbuild

{
  g++ --version | head -1
  for t in $toolchains; do
    "${t#g++-}-g++" --version | head -1
  done
  echo "qemu-user $qemu"
  echo "glibc $(dpkg-query -W -f='${Version}' libc6)"
  cmake --version | head -1
} >/cross/versions
