#!/bin/sh
# The Debian packages that the README's apt-get lines install, one a line:
# what a newcomer installs, so what CI installs and a fresh system holds.
# usage: readme-packages.sh [SOURCE_DIR]
set -eu
src=${1:-$(dirname "$0")/..}
sed -n 's/^    apt-get install //p' "$src/README.md" | tr -s ' ' '\n' | grep .
