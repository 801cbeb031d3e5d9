#!/bin/sh
# A newcomer pastes the README into a fresh container of the given
# release: apt and no package lists, as system-tarball.sh's apt variant is
# made. Every command line of its sections "Build, run and test" and
# "Install" runs as written, in order, as root, from a clone whose path
# holds a space, a quote and a '$', as a user would run them, without CI
# set: apt-get update and installs, the run
# command (fed 85, which must answer as the README's example does), the
# test command, the manual page, the Debian package built, installed,
# removed alone and with what it was built from, and the upstream install
# and its undo. The packages (name, architecture, version, state) and the
# files under /usr/local must be after "Install" as they were before it.
# Then, as a maintainer, the tools of HACKING.md and the workflow presets
# with CI set, so that nothing is left out or skipped and warnings are
# errors. No step may print a warning. inside-fresh.sh runs and judges
# each step; the system is unpacked for this run alone in a user
# namespace, and takes the tree as git has it. Prints the tools' versions
# and each step's outcome, with its time and CPU time.
# usage: fresh.sh RELEASE [PRESET]...   (test asan clang libcxx by default)
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
release=$(release_of "${1:-}")
shift
presets=${*:-test asan clang libcxx}
need mmdebstrap:mmdebstrap mmtarfilter:mmdebstrap git:git
scratch
mkdir "$work/in"
# A section's command lines, as a newcomer pastes them: those indented by
# four spaces, but for the examples of a session ($). A section that is
# gone, or holds no command, fails.
section() {
  awk -v want="## $2" '/^## / { on = ($0 == want) }
       on && /^    [^ $]/ { sub(/^    /, ""); print }' "$src/$1" >"$work/in/$3"
  [ -s "$work/in/$3" ] || fail "$1 has no section '## $2' with command lines"
}
section README.md 'Build, run and test' build
section README.md Install install
section HACKING.md Tools tools
grep -q '^cmake --preset release ' "$work/in/build" || fail "the README has no run command"
grep -q '^apt-get update$' "$work/in/build" || fail "the README does not fetch apt's package lists"
# What the run command must answer to 85: what the README's example of 85
# shows.
awk 'on { sub(/^    /, ""); print; exit } /^    \$ echo 85 [|] / { on = 1 }' "$src/README.md" >"$work/in/answer"
[ -s "$work/in/answer" ] || fail "the README has no example of 85 answered"
tarball=$("$here/system-tarball.sh" "$release" apt)

# Each line as a fresh login would run it, with 85 to read, its output in
# a log of its own. apt's questions are answered yes, as the newcomer
# would.
# shellcheck disable=SC2086 # the presets are words
run_in_system "$tarball" "$here/inside-fresh.sh" $presets

status=0
ended=
tab=$(printf '\t')
while IFS=$tab read -r n label outcome seconds cpu fault; do
  [ "$n" != end ] || { ended=1; continue; }
  log=$work/log/$n.log
  if [ -n "$fault" ]; then
    grep -E 'left out|Skipped|not found|Failed|rror|warning:' "$log" | head -20 >&2
    tail -20 "$log" >&2
    echo "$me: $release: '$label': $fault (log: $log)" >&2
    status=1
  fi
  printf '%s: %s: %s (%s s, %s s of CPU)\n' "$release" "$label" "$outcome" "$seconds" "$cpu"
done <"$work/status"
[ -n "$ended" ] || { echo "$me: $release: not every step ran" >&2; status=1; }
exit $status
