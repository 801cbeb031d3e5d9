#!/bin/sh
# Checks the result tables of the README and of the manual page against the
# built grade: each row's range (LOW to HIGH, LOW and above, HIGH and
# below, or one value) is run at both its ends and must give the row's
# text, and the rows, in order, must cover every 32-bit value once, with no
# gap and no overlap. So a row that is false at one end, that leaves a
# value out (91 to 100: A), or whose range cannot be read, is named.
# usage: tables.sh GRADE README MANUAL
set -eu
grade=$1 readme=$2 manual=$3
fail() { echo "tables.sh: $*" >&2; exit 1; }
# The prompt is the black-box tests' to check; here, the answer is what
# follows it: the words after its last ": ", which no row's text holds.
status=0

# Rows as "LOW HIGH TEXT", from "RANGE<tab>TEXT", the ranges' words made
# numbers; a row whose range cannot be read, as "? RANGE TEXT".
rows() {
  sed 's/\\-/-/g' | awk -F'\t' '
    {
      n = split($1, w, " ")
      if (n == 3 && w[2] == "to") { lo = w[1]; hi = w[3] }
      else if (n == 3 && w[2] == "and" && w[3] == "above") { lo = w[1]; hi = "2147483647" }
      else if (n == 3 && w[2] == "and" && w[3] == "below") { lo = "-2147483648"; hi = w[1] }
      else if (n == 1) { lo = w[1]; hi = w[1] }
      else lo = "?"
      if (lo !~ /^-?[0-9]+$/ || hi !~ /^-?[0-9]+$/) { print "?", $1, $2; next }
      print lo, hi, $2
    }' | sort -n -k1,1
}

check() {
  name=$1 table=$2
  [ -s "$table" ] || fail "$name: no table of results found"
  expect=-2147483648
  while read -r lo hi text; do
    [ "$lo" != "?" ] || {
      echo "tables.sh: $name: cannot read the range of the row '$hi $text'" >&2
      status=1
      continue
    }
    [ "$lo" = "$expect" ] || {
      echo "tables.sh: $name: the row for $lo to $hi leaves a gap or an overlap before it, at $expect" >&2
      status=1
    }
    ends="$lo $hi"
    [ "$hi" != "$lo" ] || ends=$lo
    for n in $ends; do
      got=$(printf '%s\n' "$n" | "$grade")
      got=${got##*: }
      [ "$got" = "$text" ] || {
        echo "tables.sh: $name: $n gives '$got', where the row says '$text'" >&2
        status=1
      }
    done
    expect=$((hi + 1))
  done <"$table"
  [ "$expect" = 2147483648 ] || {
    echo "tables.sh: $name: the rows stop at $((expect - 1))" >&2
    status=1
  }
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# | 90 to 100 | `A` |
# shellcheck disable=SC2016 # the backquotes are Markdown's
sed -n 's/^| *\([^|]*[^ |]\) *| *`\([^`]*\)` *|$/\1\t\2/p' "$readme" | rows >"$work/readme"
# .It 90 to 100 Ta A, below the header, .It Sy grade Ta Sy text
sed -n '/^\.It Sy /d; s/^\.It \(.*\) Ta \(.*\)$/\1\t\2/p' "$manual" | rows >"$work/manual"
check "$readme" "$work/readme"
check "$manual" "$work/manual"
[ "$status" = 0 ] && echo "tables.sh: $(wc -l <"$work/readme") rows of the README and $(wc -l <"$work/manual") of the manual hold"
exit "$status"
