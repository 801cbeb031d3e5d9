#!/bin/sh
# Start-up against the floor's, for the input 95 on a pipe, in an empty
# environment (glibc reads every variable at start-up, so the caller's would
# change the counts, which this way repeat exactly wherever they run):
#  - user-space instructions, counted by callgrind, and their ratio;
#  - system calls, listed by strace: grade may make only those of the floor
#    and the ones below, so that a sleep, a file opened or a locale loaded
#    fails, which no instruction count would show.
# With MAX, as a check: fails when the ratio of instructions is above it, or
# when grade makes a call that it may not; without, it only measures.
# usage: startup.sh GRADE FLOOR [MAX]
set -eu
grade=$1 floor=$2 max=${3:-}
fail() { echo "startup.sh: $*" >&2; exit 1; }
valgrind=$(command -v valgrind) || fail "valgrind not found (Debian: valgrind)"
strace=$(command -v strace) || fail "strace not found (Debian: strace)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What grade may call beyond the floor's write, read and write: stdin's
# kind (fstat) and stdout's, which stdio sizes its buffer by; whether stdout
# is a terminal (ioctl), which stdio asks to choose line buffering; one
# read a byte for each byte after the first, as a pipe is read; the seek
# that puts a file back, which on a pipe fails at once and which newer
# glibc tries again at exit; the close of stdout that catches a late write
# error; and the C++ library's one-time set-up of its streams: libstdc++'s
# futex, or the thread id (gettid) that libc++abi 19 and later takes for
# each of the four guards of its streams' and locale's statics. glibc calls
# fstat newfstatat in some releases: both count as fstat.
may_add='close futex ioctl lseek lseek fstat fstat read read gettid gettid gettid gettid'

count() {
  printf '95\n' | env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : //p'
}
calls() {
  printf '95\n' | env -i "$strace" -qq -o "$work/trace" "$1" >/dev/null
  sed -n 's/^newfstatat(/fstat(/; s/^\([a-z0-9_]*\)(.*/\1/p' "$work/trace" | LC_ALL=C sort
}
g=$(count "$grade")
f=$(count "$floor")
# valgrind that cannot run a binary (an emulator, an unknown processor)
# counts nothing; a ratio of nothing must not pass.
for n in "$g" "$f"; do
  case $n in
    '' | *[!0-9]* | 0) fail "callgrind counted no instructions (grade '$g', floor '$f')" ;;
  esac
done
calls "$grade" >"$work/grade"
calls "$floor" >"$work/floor"
[ -s "$work/floor" ] || fail "strace listed no calls of the floor"
# shellcheck disable=SC2086 # one call a word
printf '%s\n' $may_add | LC_ALL=C sort >"$work/may"
LC_ALL=C comm -23 "$work/grade" "$work/floor" >"$work/added"
unexpected=$(LC_ALL=C comm -23 "$work/added" "$work/may" | tr '\n' ' ')
awk -v g="$g" -v f="$f" -v max="$max" -v gc="$(wc -l <"$work/grade")" -v fc="$(wc -l <"$work/floor")" 'BEGIN {
  printf "instructions  grade %d  floor %d  ratio %.2fx\n", g, f, g / f
  printf "system calls  grade %d  floor %d\n", gc, fc
  if (max != "" && g / f > max) { printf "above the limit of %sx\n", max; exit 1 }
}'
[ -z "$max" ] || [ -z "$unexpected" ] || fail "grade makes system calls beyond the floor's and those it may add: $unexpected"
