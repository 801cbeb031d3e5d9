#!/usr/bin/env bash
# grade on other architectures, run under qemu-user against the black-box
# tests built for this machine: the Debian package cross-built as Debian
# builds it, by sbuild in a clean chroot (arm64, armhf), and the upstream
# default cross-built with Debian's cross toolchains, whose sysroots also
# hold the foreign C and C++ libraries that qemu runs both with. This
# machine gains no foreign architecture. Where the toolchain has no rcrt1.o
# (armhf, s390x), static PIE cannot link, and the build must fall back to
# dynamic linking and say so. Every black-box test runs under qemu; one
# that skips itself is named. A missing tool fails it, naming the package.
# usage: release/cross.sh [ARCH]...   (arm64 armhf i386 s390x by default)
# shellcheck source=release/lib.sh
. "$(dirname "$0")/lib.sh"
set -o pipefail
archs=("$@")
((${#archs[@]})) || archs=(arm64 armhf i386 s390x)

declare -A triplet=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf
                    [i386]=i686-linux-gnu [s390x]=s390x-linux-gnu)
declare -A cpu=([arm64]=aarch64 [armhf]=arm [i386]=i386 [s390x]=s390x)
# The Debian package is cross-built for two of Debian's release
# architectures, one 64-bit and one 32-bit.
declare -A package=([arm64]=1 [armhf]=1)

# GoogleTest's absence fails configure, naming its package.
needed=(cmake:cmake ninja:ninja-build g++:g++ strace:strace git:git readelf:binutils)
for arch in "${archs[@]}"; do
  t=${triplet[$arch]:-}
  [ -n "$t" ] || fail "no cross toolchain known for $arch"
  needed+=("$t-g++:g++-$t" "qemu-${cpu[$arch]}-static:qemu-user-static")
  [ -z "${package[$arch]:-}" ] || packaged=1
done
# The package builds run sbuild in a chroot made in a user namespace.
[ -z "${packaged:-}" ] || needed+=(sbuild:sbuild mmdebstrap:mmdebstrap newuidmap:uidmap xz:xz-utils dpkg-source:dpkg-dev)
need "${needed[@]}"
# The package is built for this machine's release, whose cross toolchains'
# libraries qemu runs it with.
release=$(host_release)
jobs=$(nproc)
scratch

# The black-box tests, built once for this machine; each grade to test is
# put in their way through a symbolic link.
under_test=$work/grade
cmake -S "$src" -B "$work/tests" -G Ninja -DGRADE_PROGRAM="$under_test" >"$work/tests.log" ||
  { cat "$work/tests.log"; fail "cannot configure the tests"; }
cmake --build "$work/tests" --target grade_tests >>"$work/tests.log" ||
  { tail -30 "$work/tests.log"; fail "cannot build the tests"; }

# run_tests NAME GRADE ARCH: the black-box tests against GRADE under qemu.
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
tested=()
run_tests() {
  local name=$1 grade=$2 arch=$3
  local qemu="qemu-${cpu[$arch]}-static -L /usr/${triplet[$arch]}"
  [ "$(machine "$grade")" != "$(machine /bin/true)" ] || fail "$name: $grade is built for this machine"
  ln -sfn "$grade" "$under_test"
  GRADE_EXEC=$qemu ctest --test-dir "$work/tests" --no-tests=error -j "$jobs" --output-on-failure \
    >"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log"; fail "$name: tests failed"; }
  local passed
  passed=$(grep -E 'tests passed' "$work/$name.log") || fail "$name: ctest printed no count of tests passed"
  tested+=("$name: $passed")
  sed -n '/tests did not run/,$p' "$work/$name.log"
}

# The source package, for the package builds.
dsc=
for arch in "${archs[@]}"; do
  [ -n "${package[$arch]:-}" ] || continue
  [ -n "$dsc" ] || dsc=$("$here/debian-source.sh" "$work/debian")
  DEB_BUILD_OPTIONS=nocheck "$here/sbuild.sh" "$release" "$work/deb-$arch" "$dsc" --host="$arch" --profiles=cross,nocheck
  deb=$(ls "$work/deb-$arch"/grade_*_"$arch".deb) || fail "$arch: sbuild made no .deb"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
  dpkg-deb -x "$deb" "$work/root-$arch"
  readelf -lW "$work/root-$arch/usr/bin/grade" | grep -q INTERP || fail "$arch: the package's grade is not dynamic"
  "$src/checks/hardened.sh" "$work/root-$arch/usr/bin/grade" || fail "$arch: the package's grade is not hardened"
  echo "$arch: built $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"
  run_tests "$arch package" "$work/root-$arch/usr/bin/grade" "$arch"
done

# The upstream default, the release preset, with each cross toolchain.
for arch in "${archs[@]}"; do
  t=${triplet[$arch]}
  build=$work/upstream-$arch
  # Where rcrt1.o is, static PIE is required; without it the fallback is
  # what is tested, so it may not fail configure as it would with CI set.
  static_pie=OFF
  [ ! -f "$("$t-g++" -print-file-name=rcrt1.o)" ] || static_pie=ON
  cmake --preset release -B "$build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${cpu[$arch]}" \
    -DCMAKE_C_COMPILER="$t-gcc" -DCMAKE_CXX_COMPILER="$t-g++" -DGRADE_NO_SKIP="$static_pie" >"$build.log" 2>&1 ||
    { cat "$build.log"; fail "$arch: configure failed"; }
  cmake --build "$build" >>"$build.log" 2>&1 || { tail -30 "$build.log"; fail "$arch: build failed"; }
  # What the binary cannot show: the hardening flags in grade's compile
  # command, each as this cross compiler took it.
  flags=$(sed -n 's/^GRADE_HARDENING:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -n "$flags" ] || fail "$arch: configure added no hardening flags"
  cmake -DCOMMANDS="$build/compile_commands.json" -DOBJECT='CMakeFiles/grade\.dir/main\.cpp\.o' \
    -DFLAGS="$flags" -P "$src/checks/flags.cmake" >"$build.flags" 2>&1 ||
    { cat "$build.flags"; fail "$arch: grade is not compiled with its hardening flags"; }
  echo "$arch: $(sed -n 's/^-- //p' "$build.flags")"
  # arm64's branch protection shows as a property note only where every
  # object linked carries it, the C library's start-up files among them:
  # a program of nothing else, built and linked as grade is, tells.
  notes=()
  if [[ ";$flags;" == *";-mbranch-protection=standard;"* ]]; then
    link=-pie
    [ "$static_pie" = OFF ] || link=-static-pie
    printf 'int main(void) { return 0; }\n' >"$work/probe.c"
    if "$t-gcc" -O2 -fPIE -mbranch-protection=standard "$link" "$work/probe.c" -o "$work/probe-$arch" &&
      readelf -nW "$work/probe-$arch" | grep -q 'AArch64 feature: BTI, PAC'; then
      notes=(--bti)
    else
      echo "$arch: the C library's start-up files carry no BTI and PAC note; the flag is checked in the compile command"
    fi
  fi
  if [ "$static_pie" = ON ]; then
    OBJDUMP=$t-objdump "$src/checks/hardened.sh" --static "${notes[@]}" "$build/grade" ||
      fail "$arch: rcrt1.o is there, yet grade is no hardened static PIE"
    echo "$arch: static PIE"
  else
    line=$(grep -- '^-- grade: static PIE does not link here' "$build.log") ||
      { cat "$build.log"; fail "$arch: no rcrt1.o, and configure did not say so"; }
    readelf -dW "$build/grade" | grep -q 'NEEDED.*libstdc++' || fail "$arch: the fallback is not dynamic"
    "$src/checks/hardened.sh" "${notes[@]}" "$build/grade" || fail "$arch: the fallback is not hardened"
    echo "$arch: ${line#-- grade: }"
  fi
  run_tests "$arch upstream" "$build/grade" "$arch"
done

((${#tested[@]})) || fail "nothing was tested"
printf '%s\n' "${tested[@]}"
