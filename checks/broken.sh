#!/bin/sh
# For a check's own test: writes FILE with the sed script applied to it as
# COPY, in the working folder, then runs the check, which the caller has
# pointed at COPY. A script that changes nothing fails, as the test would
# then try the check on nothing broken.
# usage: broken.sh SED_SCRIPT FILE COPY CHECK [ARG]...
set -eu
script=$1 file=$2 copy=$3
shift 3
sed "$script" "$file" >"$copy"
if cmp -s "$file" "$copy"; then
  echo "broken.sh: '$script' changes nothing in $file" >&2
  exit 1
fi
exec "$@"
