#!/bin/sh
# Start-up against the floor's, for the input 95 on each kind of standard
# input that grade reads its own way (a file, a pipe, a terminal and a
# datagram socket, made by feed), in an empty environment (glibc reads
# every variable at start-up, so the caller's would change the counts,
# which this way repeat exactly wherever they run):
#  - user-space instructions, counted by callgrind, and their ratio;
#  - page faults, minor and major, the fewest of three runs, and their
#    ratio: what memory touched costs the kernel, which no count of
#    instructions shows;
#  - system calls, listed by strace: grade may make only those of the floor
#    and the ones below, so that a sleep, a file opened or a locale loaded
#    fails.
# Figures that cannot be, a count of nothing or grade below its floor,
# fail. With MAX and FAULTS_MAX, as a check: fails when a ratio is above
# its limit, or when grade makes a call that it may not; without, it only
# measures. --judge takes the figures of one kind as given, for the
# check's own tests of its limits.
# usage: startup.sh FEED GRADE FLOOR [MAX FAULTS_MAX]
#        startup.sh --judge KIND INSTRUCTIONS FLOOR_INSTRUCTIONS FAULTS FLOOR_FAULTS MAX FAULTS_MAX
set -eu
fail() { echo "startup.sh: $*" >&2; exit 1; }

# judge KIND G F GP FP [GC FC]: prints the figures of KIND; fails on what
# cannot be, or with max and faults_max set, on a ratio above its limit.
judge() {
  for n in "$2" "$3" "$4" "$5"; do
    case $n in
      '' | *[!0-9]* | 0) fail "$1: a count of nothing (instructions: grade '$2', floor '$3'; page faults: grade '$4', floor '$5')" ;;
    esac
  done
  if [ "$2" -lt "$3" ] || [ "$4" -lt "$5" ]; then
    fail "$1: grade below its floor (instructions $2 against $3, page faults $4 against $5)"
  fi
  awk -v k="$1" -v g="$2" -v f="$3" -v gp="$4" -v fp="$5" -v gc="${6:-}" -v fc="${7:-}" \
    -v max="$max" -v faults_max="$faults_max" 'BEGIN {
    calls = gc == "" ? "" : sprintf("  system calls  grade %d  floor %d", gc, fc)
    printf "%-8s  instructions  grade %d  floor %d  ratio %.2fx  page faults  grade %d  floor %d  ratio %.2fx%s\n", k, g, f, g / f, gp, fp, gp / fp, calls
    status = 0
    if (max != "" && g / f > max) { printf "%s: instructions above the limit of %sx\n", k, max; status = 1 }
    if (faults_max != "" && gp / fp > faults_max) { printf "%s: page faults above the limit of %sx\n", k, faults_max; status = 1 }
    exit status
  }'
}
if [ "${1:-}" = --judge ]; then
  [ $# = 8 ] || fail "usage: startup.sh --judge KIND INSTRUCTIONS FLOOR_INSTRUCTIONS FAULTS FLOOR_FAULTS MAX FAULTS_MAX"
  max=$7 faults_max=$8
  judge "$2" "$3" "$4" "$5" "$6"
  exit
fi
feed=$1 grade=$2 floor=$3 max=${4:-} faults_max=${5:-}
[ "${max:+1}" = "${faults_max:+1}" ] || fail "MAX and FAULTS_MAX go together"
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
#  - file: whether it seeks (lseek), whether it was opened with O_DIRECT
#    (fcntl), the read at an explicit offset (pread64), and the one seek
#    that moves the offset past the number;
#  - pipe: a pipe of grade's own (pipe2), the look into it (tee), the read
#    of what the look copied, in place of the floor's read, and the take of
#    the number, which waits for nothing (preadv2 with RWF_NOWAIT);
#  - terminal: whether it is one (ioctl), and whether it is a pty's master
#    side (ioctl);
#  - datagram: the socket's type and its peek offset (getsockopt), the
#    peek that gives the record's length and the read of the record
#    (recvfrom), in place of the floor's read.
may_add_on() {
  case $1 in
    file) echo lseek lseek fcntl pread64 ;;
    pipe) echo pipe2 tee preadv2 ;;
    terminal) echo ioctl ioctl ;;
    datagram) echo getsockopt getsockopt recvfrom recvfrom ;;
  esac
}

count() {
  env -i "$feed" "$1" "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : //p'
}
faults() {
  least=
  for _ in 1 2 3; do
    env -i "$feed" -f "$work/faults" "$1" "$2" >/dev/null
    read -r minor major <"$work/faults"
    n=$((minor + major))
    [ -n "$least" ] && [ "$least" -le "$n" ] || least=$n
  done
  echo "$least"
}
calls() {
  env -i "$feed" "$1" "$strace" -qq -o "$work/trace" "$2" >/dev/null
  sed -n 's/^newfstatat(/fstat(/; s/^\([a-z0-9_]*\)(.*/\1/p' "$work/trace" | LC_ALL=C sort
}
status=0
for kind in file pipe terminal datagram; do
  # shellcheck disable=SC2086,SC2046 # one call a word
  printf '%s\n' $may_add $(may_add_on "$kind") | LC_ALL=C sort >"$work/may"
  calls "$kind" "$grade" >"$work/grade"
  calls "$kind" "$floor" >"$work/floor"
  [ -s "$work/floor" ] || fail "$kind: strace listed no calls of the floor"
  LC_ALL=C comm -23 "$work/grade" "$work/floor" >"$work/added"
  unexpected=$(LC_ALL=C comm -23 "$work/added" "$work/may" | tr '\n' ' ')
  if [ -n "$max" ] && [ -n "$unexpected" ]; then
    echo "startup.sh: $kind: grade makes system calls beyond the floor's and those it may add: $unexpected" >&2
    status=1
  fi
  g=$(count "$kind" "$grade")
  f=$(count "$kind" "$floor")
  # callgrind counts each process that it follows, and it follows a fork.
  for n in "$g" "$f"; do
    [ "$(printf '%s\n' "$n" | wc -l)" = 1 ] ||
      fail "$kind: more than one process ran (callgrind counted $(printf '%s' "$n" | tr '\n' ' '))"
  done
  # valgrind that cannot run a binary (an emulator, an unknown processor)
  # counts nothing, which judge fails.
  judge "$kind" "$g" "$f" "$(faults "$kind" "$grade")" "$(faults "$kind" "$floor")" \
    "$(wc -l <"$work/grade")" "$(wc -l <"$work/floor")" || status=1
done
exit $status
