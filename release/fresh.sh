#!/bin/sh
# A newcomer pastes the README into a fresh container of the given release:
# apt and no package lists, as chroot.sh's apt variant is made. Every
# command line of its sections "Build, run and test" and "Install" runs as
# written, in order, as root, from the clone: apt-get update and installs,
# the run command (fed 85, which must answer B), the test command, the
# manual page, the Debian package built, installed, removed with what it
# was built from, and the upstream install and its undo. Then the other
# workflow presets. All with CI set, so that nothing is left out or skipped
# and warnings are errors. The system is unpacked for this run alone in a
# user namespace; it takes the tree as git has it. Prints the tools'
# versions and each step's outcome.
# usage: fresh.sh RELEASE [PRESET]...   (asan clang libcxx by default)
# shellcheck source=release/lib.sh
. "$(dirname "$0")/lib.sh"
release=$1
shift
presets=${*:-asan clang libcxx}
need mmdebstrap:mmdebstrap git:git
scratch
# The README's command lines, as a newcomer pastes them: those indented by
# four spaces in the two sections, but for the examples of a session ($).
awk '/^## / { on = ($0 == "## Build, run and test" || $0 == "## Install") }
     on && /^    [^ $]/ { sub(/^    /, ""); print }' "$src/README.md" >"$work/readme"
grep -q '^cmake --preset release ' "$work/readme" || fail "the README has no run command"
grep -q '^apt-get update$' "$work/readme" || fail "the README does not fetch apt's package lists"
tarball=$("$here/chroot.sh" "$release" apt)
git -C "$src" archive --prefix=grade/ "$(tree_revision)" >"$work/grade.tar"

# Each line as a fresh login would run it, with CI set and 85 to read, its
# output in a log of its own. apt's questions are answered yes, as the
# newcomer would.
cat >"$work/steps.sh" <<'EOF'
cd /grade
here=/grade/release
. release/lib.sh
# Each step's failure is its own, and the next one runs.
set +e
HOME=/root CI=true
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90newcomer
printf '85\n' >/85
n=0
step() {
  n=$((n + 1))
  bare_env sh -c "$1" </85 >"/log/$n.log" 2>&1
  printf '%s %s %s\n' "$n" "$?" "$1"
}
while IFS= read -r line; do
  step "$line"
done </readme
# Removed with what it was built from: the package and its build tools.
step '! dpkg -l grade debhelper 2>/dev/null | grep "^ii"'
step 'for t in g++ clang++ cmake groff cppcheck valgrind; do $t --version | head -1; done; clang-tidy --version | sed -n "s/^ *//; /version/p"; shellcheck --version | sed -n "s/^version: /shellcheck /p"'
for preset; do
  step "cmake --workflow --preset $preset"
done
EOF
mkdir "$work/log"
mmdebstrap --mode=unshare --variant=custom --skip=update,cleanup \
  --setup-hook="tar -C \"\$1\" --exclude='./dev/*' -xf '$tarball'" \
  --setup-hook="tar -C \"\$1\" -xf '$work/grade.tar'" \
  --customize-hook="mkdir \"\$1/log\" && cp '$work/readme' \"\$1/readme\"" \
  --customize-hook="chroot \"\$1\" sh -s $presets <'$work/steps.sh' >'$work/status'" \
  --customize-hook="tar -C \"\$1/log\" -c . | tar -C '$work/log' -x" \
  "$release" /dev/null >"$work/mmdebstrap.log" 2>&1 ||
  { tail -20 "$work/mmdebstrap.log" >&2; fail "$release: cannot run in the fresh system"; }

status=0
steps=$(($(wc -l <"$work/readme") + 2 + $(echo "$presets" | wc -w)))
while read -r n rc line; do
  log=$work/log/$n.log
  bad='' label=$line
  [ "$rc" = 0 ] || bad="exit $rc"
  case $line in
    'cmake --preset release '*)
      last=$(tail -1 "$log")
      [ "$last" = "Please enter a grade value between 0 and 100 (inclusive): B" ] ||
        bad="answered '$last'" ;;
    'cmake --workflow '*)
      last=$(grep -E 'tests passed' "$log" || echo "no count of tests")
      # With CI set, nothing may be left out or skipped.
      ! grep -qE 'left out|Skipped|not found' "$log" || bad="left out or skipped tests" ;;
    'for t in '*) label=tools last=$(paste -sd';' "$log" | sed 's/;/; /g') ;;
    *) last=$(tail -1 "$log") ;;
  esac
  if [ -n "$bad" ]; then
    grep -E 'left out|Skipped|not found|Failed|rror|warning:' "$log" | head -20 >&2
    tail -20 "$log" >&2
    echo "$me: $release: '$line': $bad (log: $log)" >&2
    status=1
  fi
  echo "$release: $label: ${last:-done}"
done <"$work/status"
[ "$(wc -l <"$work/status")" -eq "$steps" ] || { echo "$me: $release: not every step ran" >&2; status=1; }
exit $status
