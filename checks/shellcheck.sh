#!/bin/sh
# Runs shellcheck over every script of the tree, following what each sources: the
# files that git tracks, or would add, whose first line runs a shell, and
# the sourced *.sh. Outside a git work tree, as a tree from git archive is,
# every file of the tree but the build's.
# usage: shellcheck.sh SHELLCHECK SOURCE_DIR
set -eu
shellcheck=$1
cd "$2"
fail() { echo "shellcheck.sh: $*" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard
else
  find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
fi | LC_ALL=C sort >"${TMPDIR:-/tmp}/shellcheck.$$"
trap 'rm -f "${TMPDIR:-/tmp}/shellcheck.$$"' EXIT
set --
while IFS= read -r file; do
  [ -f "$file" ] || continue
  case $file in
    *.sh) ;;
    *) head -n 1 "$file" | grep -Eq '^#!.*[/ ](ba|da)?sh( |$)' || continue ;;
  esac
  set -- "$@" "$file"
done <"${TMPDIR:-/tmp}/shellcheck.$$"
[ $# -gt 0 ] || fail "no scripts found in $PWD"
echo "shellcheck.sh: $# scripts: $*"
"$shellcheck" -x "$@"
