#!/bin/sh
# The manual's list of the kinds of standard input, under STANDARD INPUT,
# against the kinds that the black-box tests try (the tests' Kinds/*):
# every kind tried has its entry there, and every entry is tried by some
# kind, so that neither can go without the other.
# usage: kinds.sh TESTS MANUAL   (TESTS: the black-box test program)
set -eu
tests=$1 manual=$2
fail() { echo "kinds.sh: $*" >&2; exit 1; }

# Each kind of the tests, by the start of its name, and the start of the
# manual's entry that says what it keeps; the first that matches counts.
entry_of() {
  case $1 in
    file*) echo "what can seek" ;;
    packet_pipe*) echo "a pipe whose writer is in packet mode" ;;
    pipe* | fifo* | stream_socket* | tcp_socket*) echo "a pipe, a FIFO, a stream socket" ;;
    terminal_master*) echo "anything else" ;;
    terminal*) echo "a terminal" ;;
    datagram* | seqpacket* | raw_*) echo "a socket of any type but a stream" ;;
    *) return 1 ;;
  esac
}

kinds=$("$tests" --gtest_list_tests --gtest_filter='Kinds/*' | sed -n 's|^  [^ /]*/\([^ ]*\).*|\1|p')
[ -n "$kinds" ] || fail "$tests lists no kind of standard input (Kinds/*)"
# The top list of the section, up to its end: each entry's words.
entries=$(awk '/^\.Sh / { in_section = ($0 == ".Sh STANDARD INPUT"); next }
  in_section && /^\.Bl / { depth++; next }
  in_section && /^\.El/ { if (--depth == 0) exit; next }
  in_section && depth == 1 && /^\.It / { sub(/^\.It /, ""); print }' "$manual")
[ -n "$entries" ] || fail "$manual has no list of kinds under STANDARD INPUT"

status=0
# Each kind's entry, one line "ENTRY<tab>KIND" a kind.
pairs=
for kind in $kinds; do
  entry=$(entry_of "$kind") || { echo "kinds.sh: the tests' kind $kind is no kind that this check knows" >&2; status=1; continue; }
  pairs="$pairs$entry	$kind
"
done
# Every entry that a kind needs, named once, with its kinds.
missing=$(printf '%s' "$pairs" | awk -F'\t' -v entries="$entries" '
  BEGIN { n = split(entries, e, "\n") }
  { for (i = 1; i <= n; i++) if (index(e[i], $1) == 1) next
    if ($1 in kinds) kinds[$1] = kinds[$1] " " $2
    else { order[++m] = $1; kinds[$1] = $2 } }
  END { for (i = 1; i <= m; i++) print order[i] "\t" kinds[order[i]] }')
if [ -n "$missing" ]; then
  printf '%s\n' "$missing" | while IFS='	' read -r entry these; do
    echo "kinds.sh: $manual has no entry '$entry' for the tests' kinds $these" >&2
  done
  status=1
fi
# Every entry, tried by some kind.
untried=$(printf '%s' "$pairs" | awk -F'\t' -v entries="$entries" '
  { tried[$1] = 1 }
  END { n = split(entries, e, "\n")
    for (i = 1; i <= n; i++) { hit = 0; for (t in tried) if (index(e[i], t) == 1) hit = 1
      if (!hit) print e[i] } }')
if [ -n "$untried" ]; then
  printf '%s\n' "$untried" | while IFS= read -r line; do
    echo "kinds.sh: $manual's entry '$line' is tried by no kind of the tests" >&2
  done
  status=1
fi
exit $status
