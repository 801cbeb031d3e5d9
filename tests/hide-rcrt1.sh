#!/bin/sh
# Runs COMMAND where static PIE cannot link, as on architectures whose C
# library ships no rcrt1.o: an overlayfs whiteout hides it in a private mount
# namespace. Needs root; exits 77, a skip, elsewhere. CXX names the compiler
# whose rcrt1.o it is (c++ by default).
# usage: hide-rcrt1.sh COMMAND [ARG]...
set -eu
start=$(readlink -f "$("${CXX:-c++}" -print-file-name=rcrt1.o)")
if [ "$(id -u)" != 0 ] || ! [ -f "$start" ]; then
  echo "hide-rcrt1.sh: needs root, and $start to hide" >&2
  exit 77
fi
layers=$(mktemp -d)
trap 'rm -rf "$layers"' EXIT
mkdir "$layers/upper" "$layers/work"
mknod "$layers/upper/rcrt1.o" c 0 0
unshare -m sh -eu -c '
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$1"
  shift 2
  "$@"
' sh "$(dirname "$start")" "$layers" "$@"
