#!/bin/sh
# cross.sh's steps, run in the release's cross system (system-tarball.sh's cross
# variant) from the tree at /grade. The black-box tests are built once, for
# this machine; then, for each architecture named:
#  - the upstream default, the release preset, built with the release's
#    cross toolchain: a static PIE where the toolchain has rcrt1.o, else
#    the fallback, which configure must announce; its compile command's
#    hardening flags and the binary's hardening checked; the tests run
#    against it under qemu-user, with the toolchain's own libraries;
#  - on a big-endian architecture, the same build with the socket type read
#    from its first byte alone, which the tests must catch;
#  - where /debs holds the Debian package for it, the package's grade,
#    checked and tested alike.
# Prints a line for each finding, "ARCH upstream: ..." or "ARCH package:
# ...", ending in ctest's count, or "... FAILED (log: /log/...)"; then "end".
# usage: sh -s ARCH... <inside-cross.sh
cd /grade
here=/grade/debian-systems
# shellcheck source=debian-systems/lib.sh
. debian-systems/lib.sh
me=inside-cross.sh
jobs=$(nproc)
mkdir -p /log /build

# The black-box tests; each grade to test is put in their way through a
# symbolic link.
under_test=/build/grade
# Every prerequisite is there: none may be left out.
if ! { cmake -S . -B /build/tests -G Ninja -DGRADE_PROGRAM="$under_test" -DGRADE_NO_SKIP=ON &&
  cmake --build /build/tests --target grade_tests; } >/log/tests.log 2>&1; then
  echo "tests: FAILED: cannot build the tests (log: /log/tests.log)"
  echo end
  exit 0
fi

# note TEXT: a finding of the step at hand.
note() { echo "$label: $*" >&3; }
# suite GRADE: the tests against GRADE under qemu, their output in
# GRADE.tests.
suite() {
  ln -sfn "$1" "$under_test"
  GRADE_EXEC="$qemu -L /usr/$triplet" ctest --test-dir /build/tests --no-tests=error -j "$jobs" \
    --output-on-failure >"$1.tests" 2>&1
}
# machine BINARY: the processor that BINARY is for.
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
# run_tests GRADE: the suite, which must pass whole; notes ctest's count.
run_tests() {
  [ "$(machine "$1")" != "$(machine /bin/true)" ] || fail "$1 is built for this machine"
  suite "$1" || { cat "$1.tests"; fail "tests failed"; }
  [ -z "$(left_out "$1.tests")" ] || { left_out "$1.tests"; fail "tests were left out"; }
  count=$(grep -E 'tests passed' "$1.tests") || fail "ctest printed no count of tests passed"
  note "$count"
}

# build SOURCE BUILD: the release preset with the cross toolchain; notes
# how it links.
build() {
  # Where rcrt1.o is, static PIE is required; without it the fallback is
  # what is tested, so it may not fail configure as it would with CI set.
  static_pie=OFF
  [ ! -f "$("$triplet-g++" -print-file-name=rcrt1.o)" ] || static_pie=ON
  cmake --preset release -S "$1" -B "$2" -DCMAKE_SYSTEM_NAME=Linux \
    -DCMAKE_SYSTEM_PROCESSOR="$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU 2>/dev/null)" \
    -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++" -DGRADE_NO_SKIP="$static_pie" ||
    fail "configure failed"
  cmake --build "$2" || fail "build failed"
}

upstream() {
  b=/build/upstream-$arch
  build /grade "$b"
  # What the binary cannot show: the hardening flags in grade's compile
  # command, against Debian's set for the architecture and the guide's
  # that this cross compiler takes.
  buildflags=$(command -v dpkg-buildflags) || fail "dpkg-buildflags not found (Debian: dpkg-dev)"
  DEB_HOST_ARCH=$arch cmake -DCOMMANDS="$b/compile_commands.json" \
    -DFACTS="$b/hardening-Release.cmake" -DDPKG_BUILDFLAGS="$buildflags" \
    -P checks/flags.cmake >"$b.flags" 2>&1 ||
    { cat "$b.flags"; fail "grade is not compiled with the hardening flags expected"; }
  flags=$(sed -n 's/^-- compiled with //p' "$b.flags")
  [ -n "$flags" ] || fail "the check of the hardening flags named none"
  note "compiled with $flags"
  # arm64's branch protection shows as a property note only where every
  # object linked carries it, the C library's start-up files among them:
  # a program of nothing else, built and linked as grade is, tells.
  set --
  case " $flags " in
    *" -mbranch-protection=standard "*)
      link=-pie
      [ "$static_pie" = OFF ] || link=-static-pie
      printf 'int main(void) { return 0; }\n' >/build/probe.c
      if "$triplet-gcc" -O2 -fPIE -mbranch-protection=standard "$link" /build/probe.c -o "/build/probe-$arch" &&
        readelf -nW "/build/probe-$arch" | grep -q 'AArch64 feature: BTI, PAC'; then
        set -- --bti
      else
        note "the C library's start-up files carry no BTI and PAC note; the flag is checked in the compile command"
      fi ;;
  esac
  if [ "$static_pie" = ON ]; then
    "$src/checks/hardened.sh" --static "$@" "$b/grade" || fail "rcrt1.o is there, yet grade is no hardened static PIE"
    note "static PIE"
  else
    line=$(grep -- '^-- grade: static PIE does not link here' "$log" || true)
    [ -n "$line" ] || fail "no rcrt1.o, and configure did not say so"
    readelf -dW "$b/grade" | grep -q 'NEEDED.*libstdc++' || fail "the fallback is not dynamic"
    "$src/checks/hardened.sh" "$@" "$b/grade" || fail "the fallback is not hardened"
    note "${line#-- grade: }"
  fi
  run_tests "$b/grade"
}

# Big-endian: a socket's type read from its first byte alone is 0 for a
# stream, which a little-endian machine cannot show.
first_byte() {
  b=/build/first-byte-$arch
  rm -rf /build/first-byte-src
  cp -r /grade /build/first-byte-src
  sed -i 's/return kind == SOCK_STREAM ? Way::look/return *reinterpret_cast<unsigned char *>(\&kind) == SOCK_STREAM ? Way::look/' \
    /build/first-byte-src/main.cpp
  ! cmp -s /grade/main.cpp /build/first-byte-src/main.cpp || fail "main.cpp no longer holds the line to break"
  build /build/first-byte-src "$b"
  ! suite "$b/grade" || fail "the tests pass a grade that reads the socket type's first byte alone"
  note "finds the socket type read from its first byte alone: $(grep -E 'tests passed' "$b/grade.tests"):" \
    "$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Failed)$/\1/p' "$b/grade.tests" | paste -sd' ')"
}

package() {
  deb=$(ls /debs/grade_*_"$arch".deb)
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
  root=/build/root-$arch
  dpkg-deb -x "$deb" "$root"
  faults=$(grade_faults "$root")
  [ -z "$faults" ] || fail "the package's grade: $faults"
  note "$(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"
  run_tests "$root/usr/bin/grade"
}

# part NAME: NAME for the architecture at hand, a step of its own (lib.sh)
# whose output is in its log, and whose time this list leaves out; a
# failure is a finding.
part() {
  label="$arch $1"
  log=/log/$arch-$1.log
  set +e
  step "$label" "$log" "$1" 3>&1 >/dev/null
  status=$?
  set -e
  [ "$status" = 0 ] || echo "$label: FAILED: $(tail -1 "$log") (log: $log)"
}
for arch; do
  line=$(grep "^$arch " /cross/archs) || { echo "$arch upstream: FAILED: not an architecture of this release"; continue; }
  # shellcheck disable=SC2086 # the line's fields
  set -- $line
  triplet=$2 qemu=${3:-}
  if [ "$triplet" = - ]; then
    echo "$arch upstream: not done: ${line#"$arch - "}"
    continue
  fi
  export OBJDUMP="$triplet-objdump"
  part upstream
  [ "$(dpkg-architecture -a "$arch" -q DEB_HOST_ARCH_ENDIAN 2>/dev/null)" != big ] || part first_byte
  ! ls /debs/grade_*_"$arch".deb >/dev/null 2>&1 || part package
done
echo end
