# shellcheck shell=sh
# What the release scripts share; each sources it first:
#   . "$(dirname "$0")/lib.sh"
# It sets me (the script's name, for its messages), src (the source tree)
# and here (this folder, unless a caller elsewhere has set it), and stops
# at the first failing command.
set -eu
me=${0##*/}
here=${here:-$(cd "$(dirname "$0")" && pwd)}
src=$(dirname "$here")

fail() {
  echo "$me: $*" >&2
  exit 1
}

# need COMMAND:PACKAGE...: fails naming every command that is not on PATH,
# each with the Debian package that has it.
need() {
  missing=
  for tool; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing, ${tool%%:*} (Debian: ${tool#*:})"
  done
  [ -z "$missing" ] || fail "not found: ${missing#, }"
}

# debian_changelog FIELD: Version, Distribution, ... of the newest entry.
debian_changelog() {
  dpkg-parsechangelog -l "$src/debian/changelog" -S "$1"
}

# The release this machine runs, as mmdebstrap and sbuild name it. Testing
# and unstable both call themselves by testing's codename with "/sid" in
# /etc/debian_version; the apt sources tell which they follow.
host_release() {
  codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  case $(cat /etc/debian_version) in
    */sid) "$here/mirrors.sh" --suites | grep -Eqx 'sid|unstable' && codename=unstable ;;
  esac
  echo "$codename"
}

# The tree as git has it, the last commit and the changes to tracked files,
# as a revision for git archive.
tree_revision() {
  rev=$(git -C "$src" stash create) || fail "$src is not a git work tree"
  echo "${rev:-HEAD}"
}

# Runs a command with only PATH, HOME and CI set, as cron and containers
# give.
bare_env() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="${HOME:-/root}" CI="${CI:-}" "$@"
}

# Sets work to a scratch folder, removed on success and kept, for its logs,
# on failure.
scratch() {
  work=$(mktemp -d)
  trap 'if [ $? = 0 ]; then rm -rf "$work"; else echo "$me: logs kept in $work" >&2; fi' EXIT
}

# The lines of ctest's log LOG for tests that did not run as they should:
# skipped, not run or disabled; at most five.
left_out() {
  grep -aE '\*\*\*(Skipped|Not Run)|[(]Disabled[)]|tests did not run|\[  SKIPPED \]' "$1" | head -5 || true
}

# The Debian packages that the apt-get lines of the README and of
# HACKING.md install, one a line.
readme_packages() {
  sed -n 's/^    apt-get install //p' "$src/README.md" "$src/HACKING.md" | tr -s ' ' '\n' | grep .
}
