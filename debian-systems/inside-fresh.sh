#!/bin/sh
# fresh.sh's steps, run in the fresh system from the clone at /grade: the
# lines of /build, /install and /tools, each as a fresh login would run it,
# with 85 to read and its output in a log of its own, then the presets
# named as arguments. Prints a step's line for each (lib.sh's "step 'N
# NAME': exit STATUS, ..."), and "end" once all have run.
# usage: sh -s PRESET... <inside-fresh.sh
cd /grade
here=/grade/debian-systems
# shellcheck source=debian-systems/lib.sh
. debian-systems/lib.sh
# Each step's failure is its own, and the next one runs.
set +e
HOME=/root
mkdir -p /log
# apt's questions are answered yes, as the newcomer would.
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90newcomer
printf '85\n' >/85
n=0
# line NAME COMMAND: COMMAND as a fresh login runs it, with CI as the
# caller has it and 85 to read: a step (lib.sh) of the next number,
# "N NAME", its output in /log/N.log.
line() {
  n=$((n + 1))
  step "$n $1" "/log/$n.log" bare_env sh -c "$2" </85
}
lines() {
  while IFS= read -r command; do
    line "$command" "$command"
  done <"$1"
}
# As a user reads the README: CI unset. The Install section must give
# back what install_state lists.
CI=
lines /build
install_state / >/before
lines /install
install_state / >/after
line unchanged 'diff /before /after && echo unchanged'

# As a maintainer: the tools, then every preset with nothing left out.
lines /tools
# shellcheck disable=SC2016 # expanded by the step's own shell
line versions 'for tool in g++ clang++ cmake groff cppcheck valgrind; do "$tool" --version | head -1; done; clang-tidy --version | sed -n "s/^ *//; /version/p"; shellcheck --version | sed -n "s/^version: /shellcheck /p"'
CI=true
for preset; do
  line "maintainer: cmake --workflow --preset $preset" "cmake --workflow --preset $preset"
done
# Which hardening flags each compiler took, as configure found them.
flags_taken() {
  for b in build/test build/clang; do
    [ -f "$b/CMakeCache.txt" ] || continue
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$b/CMakeCache.txt")
    printf '%s:' "$("$compiler" --version | head -1)"
    sed -n 's/^GRADE_CXX_TAKES_\([a-z_0-9]*\):INTERNAL=1$/ \1/p
            s/^GRADE_FORTIFY_3:INTERNAL=1$/ fortify_3/p
            s/^GRADE_LINKS_NOEXECSTACK:INTERNAL=1$/ noexecstack/p
            s/^GRADE_CET_SHOWN_\([a-z]*\):INTERNAL=--cet$/ cet_note_\1/p' "$b/CMakeCache.txt" | tr -d '\n'
    echo
  done
}
n=$((n + 1))
step "$n flags" "/log/$n.log" flags_taken
echo end
