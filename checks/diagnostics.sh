#!/bin/sh
# The manual's DIAGNOSTICS name each kind of line that grade writes on
# standard error, and no other: the lines that the black-box tests of
# failures see grade write, "grade: WHAT: cause", by their WHAT, against
# the manual's items ".It grade: WHAT: cause".
# usage: diagnostics.sh TESTS MANUAL   (TESTS: the black-box suite)
set -eu
tests=$1 manual=$2
fail() { echo "diagnostics.sh: $*" >&2; exit 1; }
# In the working folder, the check's own in the build tree.
seen=$PWD/diagnostics.seen
rm -f "$seen"
GRADE_SEEN_ERRORS=$seen "$tests" --gtest_filter='*Failure*' >diagnostics.log 2>&1 ||
  fail "the tests of failures failed (log: $PWD/diagnostics.log)"
[ -s "$seen" ] || fail "the tests of failures saw grade write nothing on standard error"
sed -n 's/^\(grade: [^:]*\).*/\1/p' "$seen" | LC_ALL=C sort -u >diagnostics.printed
awk '/^\.Sh DIAGNOSTICS/ { on = 1; next } /^\.Sh / { on = 0 } on' "$manual" |
  sed -n 's/^\.It \(grade: [^:]*\): cause$/\1/p' | LC_ALL=C sort -u >diagnostics.listed
[ -s diagnostics.listed ] || fail "$manual lists no diagnostics"
status=0
LC_ALL=C comm -23 diagnostics.printed diagnostics.listed | while IFS= read -r line; do
  echo "diagnostics.sh: grade writes '$line: ...', which $manual does not list" >&2
done
LC_ALL=C comm -13 diagnostics.printed diagnostics.listed | while IFS= read -r line; do
  echo "diagnostics.sh: $manual lists '$line: cause', which no test saw grade write" >&2
done
cmp -s diagnostics.printed diagnostics.listed || status=1
rm -f "$seen" diagnostics.log diagnostics.printed diagnostics.listed
exit $status
