#!/bin/sh
# For shellcheck.sh's own test: a scratch git work tree in the working
# folder, holding in each folder of the tree that has scripts one that git
# would add, untracked, with an unquoted variable; shellcheck.sh must read
# each, and name its line.
# usage: new-script.sh SHELLCHECK_SH SHELLCHECK
set -eu
rm -rf new
for dir in .ci bench checks debian-systems debian/tests tests; do
  mkdir -p "new/$dir"
  # shellcheck disable=SC2016 # the script's own text
  printf '#!/bin/sh\necho $1\n' >"new/$dir/new"
done
git -C new init -q
exec "$1" "$2" new
