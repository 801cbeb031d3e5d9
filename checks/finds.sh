#!/bin/sh
# For a check's own test (NAME.finds.FAULT): runs the check on what it must
# catch, which passes only where the check fails, by its status and its
# words both: a check that names a fault and exits 0 guards nothing.
# The status must be STATUS where given, else one of a check's own
# failures, 1 to 125 (126 and up are the shell's: not run, not found,
# killed). WORDS is an extended regular expression that the check's whole
# output, standard output and error together, must match; '.' matches a
# line break too.
# usage: finds.sh [--status STATUS] WORDS CHECK [ARG]...
set -eu
want=
if [ "${1:-}" = --status ]; then
  want=$2
  shift 2
fi
words=$1
shift
status=0
out=$("$@" 2>&1) || status=$?
printf '%s\n' "$out"
if [ -n "$want" ]; then
  [ "$status" = "$want" ] || { echo "finds.sh: $1 exited $status, not $want"; exit 1; }
elif [ "$status" = 0 ] || [ "$status" -gt 125 ]; then
  echo "finds.sh: $1 exited $status, where it must fail with a status of its own (1 to 125)"
  exit 1
fi
printf '%s\n' "$out" | grep -Ezq -- "$words" || { echo "finds.sh: $1 did not say: $words"; exit 1; }
