#!/bin/sh
# A newcomer's first steps on a fresh Debian system of the given release
# that holds only the packages the README's apt-get lines name: the README's
# run command answers, and each workflow preset passes with CI set, so that
# nothing is left out or skipped and warnings are errors. The system is
# tests/chroot.sh's readme tarball, unpacked for this run alone in a user
# namespace; it takes the tree as git has it (the last commit and the
# changes to tracked files). Prints the tools' versions and each preset's
# count of tests.
# usage: fresh.sh RELEASE [PRESET]...   (test asan clang libcxx by default)
set -eu
release=$1
shift
src=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "fresh.sh: $*" >&2; exit 1; }
presets=${*:-test asan clang libcxx}
# The README's run command: the line that starts with its configure step.
run_line='s/^    \(cmake --preset release .*\)$/\1/p'
[ -n "$(sed -n "$run_line" "$src/README.md")" ] || fail "the README has no run command"
tarball=$(sh "$src/tests/chroot.sh" "$release" readme)
work=$(mktemp -d)
trap 'if [ $? = 0 ]; then rm -rf "$work"; else echo "fresh.sh: logs kept in $work" >&2; fi' EXIT
rev=$(git -C "$src" stash create) || fail "$src is not a git work tree"
git -C "$src" archive --prefix=grade/ "${rev:-HEAD}" >"$work/grade.tar"

# Each step as a fresh login would run it, with CI set, its output in a log
# of its own; the README's run command is fed a grade.
cat >"$work/steps.sh" <<'EOF'
cd /grade
step() {
  name=$1
  shift
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true "$@" >"/log/$name.log" 2>&1
  echo "$name $?"
}
step tools sh -c 'for t in g++ clang++ cmake groff cppcheck valgrind; do $t --version | head -1; done
                  clang-tidy --version | sed -n "s/^ *//; /version/p"'
step run sh -c "printf '85\\n' | { $(sed -n "$RUN_LINE" README.md); }"
for preset; do
  step "$preset" cmake --workflow --preset "$preset"
done
EOF
mkdir "$work/log"
mmdebstrap --mode=unshare --variant=custom --skip=update,cleanup \
  --setup-hook="tar -C \"\$1\" --exclude='./dev/*' -xf '$tarball'" \
  --setup-hook="tar -C \"\$1\" -xf '$work/grade.tar'" \
  --customize-hook="mkdir \"\$1/log\"" \
  --customize-hook="chroot \"\$1\" env RUN_LINE='$run_line' sh -s $presets <'$work/steps.sh' >'$work/status'" \
  --customize-hook="tar -C \"\$1/log\" -c . | tar -C '$work/log' -x" \
  "$release" /dev/null >"$work/mmdebstrap.log" 2>&1 ||
  { tail -20 "$work/mmdebstrap.log" >&2; fail "$release: cannot run in the fresh system"; }

status=0
while read -r name rc; do
  log=$work/log/$name.log
  case $name in
    tools) last=$(paste -sd';' "$log" | sed 's/;/; /g') ;;
    run)
      last=$(tail -1 "$log")
      [ "$rc" = 0 ] && [ "$last" = "Please enter a grade value between 0 and 100 (inclusive): B" ] ||
        { tail -20 "$log" >&2; echo "fresh.sh: $release: the README's run command answered '$last'" >&2; status=1; } ;;
    *)
      last=$(grep -E 'tests passed' "$log" || echo "no count of tests")
      # With CI set, nothing may be left out or skipped.
      if [ "$rc" != 0 ] || grep -qE 'left out|Skipped|not found' "$log"; then
        grep -E 'left out|Skipped|not found|Failed|rror|warning:' "$log" | head -20 >&2
        tail -20 "$log" >&2
        echo "fresh.sh: $release: preset $name failed (exit $rc)" >&2
        status=1
      fi ;;
  esac
  echo "$release $name: $last"
done <"$work/status"
[ "$(wc -l <"$work/status")" -eq $(($(echo "$presets" | wc -w) + 2)) ] ||
  { echo "fresh.sh: $release: not every step ran" >&2; status=1; }
exit $status
