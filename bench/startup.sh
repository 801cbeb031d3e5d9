#!/bin/sh
# Start-up against the floor's, for the input 95 on each kind of standard
# input that grade reads its own way (a file, a pipe, a terminal and a
# datagram socket, made by feed), in an empty environment (glibc reads
# every variable at start-up, so the caller's would change the counts,
# which this way repeat exactly wherever they run):
#  - user-space instructions, counted by callgrind, and their ratio;
#  - system calls, listed by strace: grade may make only those of the floor
#    and the ones below, so that a sleep, a file opened or a locale loaded
#    fails, which no instruction count would show.
# With MAX, as a check: fails when a ratio of instructions is above it, or
# when grade makes a call that it may not; without, it only measures.
# usage: startup.sh FEED GRADE FLOOR [MAX]
set -eu
feed=$1 grade=$2 floor=$3 max=${4:-}
fail() { echo "startup.sh: $*" >&2; exit 1; }
valgrind=$(command -v valgrind) || fail "valgrind not found (Debian: valgrind)"
strace=$(command -v strace) || fail "strace not found (Debian: strace)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What grade may call beyond the floor's write, read and write, on every
# kind of input: stdin's kind (fstat); the close of stdout that catches a
# late write error; and the C++ library's one-time set-up of its streams:
# libstdc++'s futex, or the thread id (gettid) that libc++abi 19 and later
# takes for each of the four guards of its streams' and locale's statics.
# glibc calls fstat newfstatat in some releases: both count as fstat.
may_add='close futex fstat gettid gettid gettid gettid'
# And on each kind, as grade reads it:
#  - file: whether it seeks (lseek), the read at an explicit offset
#    (pread64), and the one seek that moves the offset past the number;
#  - pipe: a pipe of grade's own (pipe2), the look into it (tee), and the
#    read of what the look copied, beside the read that takes the number;
#  - terminal: whether it is one (ioctl), and whether it is a pty's master
#    side (ioctl);
#  - datagram: the socket's type (getsockopt), and the peek that gives
#    the record's length (recvfrom) before the record's read.
may_add_on() {
  case $1 in
    file) echo lseek lseek pread64 ;;
    pipe) echo pipe2 tee read ;;
    terminal) echo ioctl ioctl ;;
    datagram) echo getsockopt recvfrom ;;
  esac
}

count() {
  env -i "$feed" "$1" "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : //p'
}
calls() {
  env -i "$feed" "$1" "$strace" -qq -o "$work/trace" "$2" >/dev/null
  sed -n 's/^newfstatat(/fstat(/; s/^\([a-z0-9_]*\)(.*/\1/p' "$work/trace" | LC_ALL=C sort
}
status=0
for kind in file pipe terminal datagram; do
  # shellcheck disable=SC2086,SC2046 # one call a word
  printf '%s\n' $may_add $(may_add_on "$kind") | LC_ALL=C sort >"$work/may"
  g=$(count "$kind" "$grade")
  f=$(count "$kind" "$floor")
  # valgrind that cannot run a binary (an emulator, an unknown processor)
  # counts nothing; a ratio of nothing must not pass.
  for n in "$g" "$f"; do
    case $n in
      '' | *[!0-9]* | 0) fail "$kind: callgrind counted no instructions (grade '$g', floor '$f')" ;;
    esac
  done
  calls "$kind" "$grade" >"$work/grade"
  calls "$kind" "$floor" >"$work/floor"
  [ -s "$work/floor" ] || fail "$kind: strace listed no calls of the floor"
  LC_ALL=C comm -23 "$work/grade" "$work/floor" >"$work/added"
  unexpected=$(LC_ALL=C comm -23 "$work/added" "$work/may" | tr '\n' ' ')
  awk -v k="$kind" -v g="$g" -v f="$f" -v max="$max" -v gc="$(wc -l <"$work/grade")" -v fc="$(wc -l <"$work/floor")" 'BEGIN {
    printf "%-8s  instructions  grade %d  floor %d  ratio %.2fx  system calls  grade %d  floor %d\n", k, g, f, g / f, gc, fc
    if (max != "" && g / f > max) { printf "%s: above the limit of %sx\n", k, max; exit 1 }
  }' || status=1
  if [ -n "$max" ] && [ -n "$unexpected" ]; then
    echo "startup.sh: $kind: grade makes system calls beyond the floor's and those it may add: $unexpected" >&2
    status=1
  fi
done
exit $status
