#!/bin/sh
# Installs the build into a scratch prefix, under a umask, and
# checks what lands there: exactly the files that the README lists, each
# with the mode that every user needs, and a grade that runs; then that the
# undo leaves the prefix as it was, but for a file of another package's.
# BREAK, for the check's own test, is a command run in the prefix after
# the install, to break what the check must catch, with BUILD_DIR in its
# environment as BUILD, never pasted into it; UNDO, in the
# environment, an undo script in place of the build's; README, a README in
# place of the source's.
# usage: install.sh CMAKE BUILD_DIR SOURCE_DIR [BREAK]
set -eu
# Root's usual umask, or the one INSTALL_UMASK names, for the install and
# the break alike: the modes checked must not be the caller's, and must be
# the same under a umask that shuts others out.
umask "${INSTALL_UMASK:-022}"
cmake=$1 build=$2 src=$3 break=${4:-}
undo=${UNDO:-$build/uninstall.cmake}
readme=${README:-$src/README.md}
fail() { echo "install.sh: $*" >&2; exit 1; }
prefix=$(mktemp -d)
# Undone however the check ends, so that the build tree keeps no record of
# a scratch prefix, even where the undo failed.
# Each step runs whatever the one before it did: under set -e, a shell
# would end the trap at the first that failed.
trap 'set +e; "$cmake" -P "$build/uninstall.cmake" >/dev/null 2>&1; rm -rf "$prefix"; rm -f "$build/install_dirs.txt" "$build/install_manifest.txt"' EXIT

# Folders that are there before, as /usr/local/bin and /usr/local/share/man
# are on Debian: neither the install nor the undo may claim them.
(umask 022 && mkdir -p "$prefix/usr/bin" "$prefix/usr/share/man")
"$cmake" --install "$build" --strip --prefix "$prefix/usr" >/dev/null || fail "cmake --install failed"
[ -z "$break" ] || (cd "$prefix/usr" && BUILD=$build sh -c "$break")
# The files that the README's Install section says the install puts under
# the prefix, and the folders that hold them: a program for every user to
# run, and the rest for every user to read.
# shellcheck disable=SC2016 # backquotes, the README's, not the shell's
files=$(awk '/^That puts / { on = 1 } on && /^$/ { exit } on { print }' "$readme" | tr '\n' ' ' |
  sed -n 's/^That puts \(.*\) under the prefix\..*/\1/p' | grep -o '`[^`]*`' | tr -d '`')
[ -n "$files" ] || fail "$readme lists no installed files (a paragraph 'That puts ...')"
want=$(for f in $files; do
  d=$(dirname "$f")
  case $f in /* | *..*) fail "$readme lists $f, outside the prefix" ;; esac
  while [ "$d" != . ]; do echo "drwxr-xr-x $d"; d=$(dirname "$d"); done
  case $f in bin/*) echo "-rwxr-xr-x $f" ;; *) echo "-rw-r--r-- $f" ;; esac
done | LC_ALL=C sort -u -k2)
got=$(cd "$prefix/usr" && find . -mindepth 1 -printf '%M %P\n' | LC_ALL=C sort -k2)
[ "$got" = "$want" ] || {
  printf '%s\n' "$want" >"$prefix/want"
  printf '%s\n' "$got" >"$prefix/got"
  diff -u "$prefix/want" "$prefix/got" | tail -n +3 >&2
  fail "the installed tree is not the README's (- wanted, + installed)"
}
gzip -dc "$prefix/usr/share/man/man1/grade.1.gz" | cmp -s - "$src/grade.1" ||
  fail "share/man/man1/grade.1.gz is not grade.1 gzipped"
# The installed grade answers as the built one, which the tests check.
out=$(printf '95\n' | "$prefix/usr/bin/grade") || fail "the installed grade failed"
built=$(printf '95\n' | "$build/grade") || fail "the built grade failed"
[ "$out" = "$built" ] || fail "the installed grade answered '$out', where the built one answers '$built'"
cmp -s "$prefix/usr/share/doc/grade/LICENSE" "$src/LICENSE" || fail "share/doc/grade/LICENSE is not LICENSE"
cmp -s "$prefix/usr/share/doc/grade/CHANGELOG.md" "$src/CHANGELOG.md" ||
  fail "share/doc/grade/CHANGELOG.md is not CHANGELOG.md"
# The undo, with another package's page put into a folder that the
# install made: it removes grade's alone, and the folders that hold no more;
# it names the one that it keeps, and keeps it on record, so that once the
# page is gone, a second run removes it. The folders that were there
# before the install stay whatever either run does.
foreign=usr/share/man/man1/other.1.gz
touch "$prefix/$foreign"
undo() {
  undone=0
  "$cmake" -P "$undo" 2>"$prefix/undo.err" || undone=$?
  cat "$prefix/undo.err" >&2
  if [ "$undone" != 0 ]; then
    [ -f "$build/install_dirs.txt" ] || fail "the undo failed, and deleted its record of the folders it made"
    fail "the undo failed; its records stay"
  fi
  left=$(cd "$prefix" && find . -mindepth 1 ! -name undo.err -printf '%P\n' | LC_ALL=C sort | paste -sd' ')
  [ "$left" = "$1" ] || fail "the undo left '$left' (wanted: '$1')"
}
before='usr usr/bin usr/share usr/share/man'
undo "$before usr/share/man/man1 $foreign"
grep -q "^uninstall.cmake: $prefix/usr/share/man/man1: not empty, so not removed" "$prefix/undo.err" ||
  fail "the undo did not name usr/share/man/man1, which it kept"
grep -qx "$prefix/usr/share/man/man1" "$build/install_dirs.txt" 2>/dev/null ||
  fail "the undo kept usr/share/man/man1 off its record"
rm "$prefix/$foreign"
undo "$before"
[ ! -e "$build/install_dirs.txt" ] || fail "the undo, done, kept its record of the folders"
[ ! -e "$build/install_manifest.txt" ] || fail "the undo, done, kept its record of the files"
# Into a prefix none of whose folders are there, as ~/.local may not be:
# the undo removes every folder the install made, the deepest first, and
# keeps none, nor says that it does.
"$cmake" --install "$build" --strip --prefix "$prefix/fresh/.local" >/dev/null || fail "cmake --install into fresh/.local failed"
undo "$before"
! grep -q 'not removed' "$prefix/undo.err" || fail "the undo of fresh/.local kept a folder that it removed: $(cat "$prefix/undo.err")"
[ ! -e "$build/install_dirs.txt" ] || fail "the undo of fresh/.local kept a record of folders: $(cat "$build/install_dirs.txt")"
# Over the record of an install into another prefix that is not undone,
# which it would lose: it stops before it copies anything, and says so.
printf '%s\n' "$prefix/elsewhere/bin/grade" >"$build/install_manifest.txt"
if "$cmake" --install "$build" --prefix "$prefix/second" >"$prefix/second.out" 2>&1; then
  fail "cmake --install wrote over the record of an install into another prefix"
fi
tr -s '\n ' '  ' <"$prefix/second.out" | grep -q 'holds an install not undone' || fail "cmake --install did not say why it stopped: $(cat "$prefix/second.out")"
[ ! -e "$prefix/second" ] || fail "cmake --install copied into $prefix/second before it stopped"
rm "$build/install_manifest.txt"
