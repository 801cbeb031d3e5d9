#!/bin/sh
# The manual page as a terminal shows it, at each width a terminal may
# have, must hold grade's own prompt in its DESCRIPTION in one piece on one
# line: unbroken, unhyphenated and with no space stretched. The prompt is what grade prints
# before its answer to an empty input; its last space, which no terminal
# shows at a line's end, is left out of the search.
# usage: man-prompt.sh GROFF GRADE MANUAL
set -eu
groff=$1 grade=$2 manual=$3
fail() { echo "man-prompt.sh: $*" >&2; exit 1; }
prompt=$("$grade" </dev/null) || fail "$grade failed"
prompt=${prompt%F}
prompt=${prompt% }
[ -n "$prompt" ] || fail "$grade printed no prompt"
for width in 70 80 100 132 200; do
  # Plain text: no overstrike, no escape sequence.
  LC_ALL=C "$groff" -mandoc -Tascii -P-cbou -rLL="${width}n" "$manual" |
    awk '/^DESCRIPTION$/ { d = 1; next } /^[A-Z]/ { d = 0 } d' | grep -qF -- "$prompt" ||
    fail "$manual, $width columns wide, does not show the prompt '$prompt' in one piece"
done
