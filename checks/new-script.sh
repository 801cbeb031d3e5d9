#!/bin/sh
# For shellcheck.sh's own test: a scratch git work tree in the working
# folder, holding one script that git would add, untracked, with an
# unquoted variable; shellcheck.sh must read it, and name its line.
# usage: new-script.sh SHELLCHECK_SH SHELLCHECK
set -eu
rm -rf new
mkdir -p new/debian/tests
# shellcheck disable=SC2016 # the script's own text
printf '#!/bin/sh\necho $1\n' >new/debian/tests/new
git -C new init -q
exec "$1" "$2" new
