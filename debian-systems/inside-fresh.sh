#!/bin/sh
# fresh.sh's steps, run in the fresh system from the clone (put at /grade): the
# lines of /build, /install and /tools, each as a fresh login would run it,
# with 85 to read and its output in a log of its own, then the presets
# named as arguments. Each is a step (lib.sh), judged as it ends; for each
# it prints "N<tab>LABEL<tab>OUTCOME<tab>SECONDS<tab>CPU<tab>FAULT", FAULT
# empty where there is none, and "end" once all have run. /answer holds
# what the run command must answer.
# The clone is moved first to a path that holds a space, a quote and a
# '$', as a user's may, where CMake 3.25's Ninja generator leaves targets
# out: the README's commands, the package build and the presets must all
# hold there.
# usage: sh -s PRESET... <inside-fresh.sh
clone="/home/user/d\$x q'x/grade"
mkdir -p "${clone%/*}"
mv /grade "$clone"
cd "$clone"
here=$clone/debian-systems
# shellcheck source=debian-systems/lib.sh
. debian-systems/lib.sh
# Each step's failure is its own, and the next one runs.
set +e
HOME=/root
mkdir -p /log
# apt's questions are answered yes, as the newcomer would.
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90newcomer
printf '85\n' >/85
answer=$(cat /answer)
n=0
# judge NAME: the outcome of step n, NAME, from its status and its log.
judge() {
  log=/log/$n.log fault='' label=$1
  [ "$step_status" = 0 ] || fault="exit $step_status"
  case $1 in
    'cmake --preset release '*)
      outcome=$(tail -1 "$log")
      [ "$outcome" = "$answer" ] || fault="answered '$outcome', where the README's example answers '$answer'" ;;
    'cmake --workflow '*) outcome=$(grep -E 'tests passed' "$log" || echo "no count of tests") ;;
    'maintainer: cmake --workflow '*)
      outcome=$(grep -E 'tests passed' "$log" || echo "no count of tests")
      # With CI set, nothing may be left out or skipped: configure's lines
      # say "left out", and left_out reads ctest's.
      [ -z "$(left_out "$log")" ] && ! grep -q 'left out' "$log" || fault=${fault:-left out or skipped tests} ;;
    versions) label=tools outcome=$(paste -sd';' "$log" | sed 's/;/; /g') ;;
    unchanged) label='after Install as before' outcome=$(tail -1 "$log") ;;
    flags) label='hardening flags taken' outcome=$(paste -sd';' "$log" | sed 's/;/; /g') ;;
    *) outcome=$(tail -1 "$log") ;;
  esac
  # Nor may anything that a user runs print a warning: CMake's, a
  # compiler's or a Debian tool's ("tool: warning: ..."), or apt's ("W: ").
  case $1 in
    versions | unchanged | flags) ;;
    *)
      warning=$(grep -m1 -E 'CMake Warning|[Ww]arning: |^W: ' "$log")
      [ -z "$warning" ] || fault=${fault:-printed a warning: $warning} ;;
  esac
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$label" "${outcome:-done}" "$step_seconds" "$step_cpu" "$fault"
}
# line NAME COMMAND: COMMAND as a fresh login runs it, with CI as the
# caller has it and 85 to read: step n, its output in /log/N.log.
line() {
  n=$((n + 1))
  step "$n $1" "/log/$n.log" bare_env sh -c "$2" </85 >/dev/null
  judge "$1"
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
step "$n flags" "/log/$n.log" flags_taken >/dev/null
judge flags
echo end
