#!/bin/sh
# Every example of a session ($ COMMAND, then what it prints) in the README
# and the manual page, run as a user would paste it, with the built grade
# first on PATH and at build/release/grade, as in a clone, in a scratch
# folder of the document's own, so that one example may read what an
# earlier one wrote. What each prints, standard
# error too, must be the lines the document shows after it.
# usage: examples.sh GRADE DOCUMENT...   (a .md file, or a manual page)
set -eu
grade=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
grade=$(cd "$(dirname "$grade")" && pwd)/$(basename "$grade")
ln -s "$grade" "$work/bin/grade"
status=0
# Runs the command so far, if any, in dir, and compares what it printed.
check() {
  [ -n "$command" ] || return 0
  got=$(cd "$dir" && PATH="$work/bin:$PATH" sh -c "$command" 2>&1 </dev/null) || true
  if [ "$got" != "$want" ]; then
    printf 'examples.sh: %s: "%s" printed\n%s\nnot\n%s\n' "$doc" "$command" "$got" "$want" >&2
    status=1
  fi
}
for doc; do
  # One line a command (C) and one a line of what it prints (O).
  case $doc in
    *.md)
      # Indented, or fenced (```console and the like): in either, a session
      # begins at a line "$ COMMAND".
      awk '/^ ? ? ?```/ { fenced = !fenced; on = 0; next }
           fenced && /^\$ / { print "C " substr($0, 3); on = 1; next }
           fenced && on { print "O " $0; next }
           fenced { next }
           /^    \$ / { print "C " substr($0, 7); on = 1; next }
           on && /^    / { print "O " substr($0, 5); next }
           { on = 0 }' "$doc" ;;
    *)
      awk '/^\.Bd -literal/ { on = 1; next }
           /^\.Ed/ { on = 0; next }
           on { gsub(/\\e/, "\\"); gsub(/\\&/, "") }
           on && /^\$ / { print "C " substr($0, 3); next }
           on { print "O " $0 }' "$doc" ;;
  esac >"$work/examples"
  [ -s "$work/examples" ] || { echo "examples.sh: $doc shows no example" >&2; status=1; continue; }
  echo "examples.sh: $doc: $(grep -c '^C ' "$work/examples") examples"
  dir=$work/run.${doc##*/}
  mkdir -p "$dir/build/release"
  ln -s "$grade" "$dir/build/release/grade"
  command='' want=''
  while IFS= read -r line; do
    case $line in
      'C '*) check; command=${line#C } want='' ;;
      'O '*) want=${want:+$want
}${line#O } ;;
    esac
  done <"$work/examples"
  check
done
exit $status
