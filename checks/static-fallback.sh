#!/bin/sh
# Where static PIE cannot link, here made so by a start file rcrt1.o that
# the linker cannot read: configure falls back to dynamic linking with one
# line, the linker's cause in CMake's log, and with GRADE_NO_SKIP it fails
# instead.
# usage: static-fallback.sh CMAKE SOURCE_DIR GENERATOR CXX_COMPILER C_COMPILER [CXX_FLAGS]
set -eu
cmake=$1 src=$2 generator=$3 cxx=$4 cc=$5 flags=${6:-}
fail() { echo "static-fallback.sh: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/start"
echo 'not an object' >"$work/start/rcrt1.o"
# The compile command is shell text, in which the folder's path, whatever it
# holds, must stand as one word: quoted, each quote in it written '\''.
start=$(printf '%s' "$work/start/" | sed "s/'/'\\\\''/g")
configure() {
  "$cmake" -S "$src" -B "$work/$1" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_FLAGS="$flags -B'$start'" -DBUILD_TESTING=OFF -DGRADE_STATIC=ON -DGRADE_NO_SKIP="$1" \
    >"$work/$1.log" 2>&1
}
said='static PIE does not link here \(the linker.s words are in [^)]*\)'
configure OFF || { cat "$work/OFF.log"; fail "without GRADE_NO_SKIP, configure failed"; }
grep -Eqx -- "-- grade: $said; linking dynamically" "$work/OFF.log" ||
  { cat "$work/OFF.log"; fail "without GRADE_NO_SKIP, no line saying so"; }
# The cause is this start file, as CMake logged the trial link (CMake 3.26
# and later in CMakeConfigureLog.yaml, before in CMakeError.log).
grep -qs 'rcrt1\.o' "$work/OFF/CMakeFiles/CMakeConfigureLog.yaml" "$work/OFF/CMakeFiles/CMakeError.log" ||
  fail "without GRADE_NO_SKIP, CMake logged no trial link that failed on rcrt1.o"
! configure ON || fail "with GRADE_NO_SKIP, configure passed on a dynamic grade"
# CMake wraps an error's lines.
tr -s '\n ' '  ' <"$work/ON.log" | grep -Eq "grade: $said; GRADE_NO_SKIP needs it" ||
  { cat "$work/ON.log"; fail "with GRADE_NO_SKIP, configure failed without saying why"; }
echo "falls back without GRADE_NO_SKIP, fails with it"
