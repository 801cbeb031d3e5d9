# shellcheck shell=sh
# What the scripts of debian-systems/ share; each sources it first:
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

# The releases that the README and the package hold on: oldstable (this
# machine's), stable (what users run) and where Debian builds an upload.
releases='bookworm trixie unstable'
# release_of RELEASE: RELEASE, if it is one of them; else fails naming them.
release_of() {
  case " $releases " in
    *" ${1:-} "*) echo "$1" ;;
    *) fail "no such release: '${1:-}' (one of: $releases)" ;;
  esac
}

# debian_changelog FIELD: Version, Distribution, ... of the newest entry.
debian_changelog() {
  dpkg-parsechangelog -l "$src/debian/changelog" -S "$1"
}
# The distribution of the upload: the newest entry's, and for one not yet
# released, as dch -i leaves it, unstable, where it will go.
upload_release() {
  upload=$(debian_changelog Distribution)
  [ "$upload" != UNRELEASED ] || upload=unstable
  echo "$upload"
}

# step LABEL LOG COMMAND...: runs COMMAND in a shell of its own, with set
# -e, so that its first failing command ends it alone; its output into the
# file LOG, or where step's own goes for -. Then prints "step 'LABEL':
# exit STATUS, N s, M s of CPU": its wall time, and the CPU time that it
# and all it waited for took, in whole seconds, from the children's line
# of times ("1m2.5s 0m3.25s"), which counts only the children of the
# shell that asks; and sets step_status, step_seconds and step_cpu to
# them. Returns COMMAND's status, taken with set -e off, as
# set -e holds in no shell whose status is tested: so where step's own
# status is tested (step ... || ...), a function run by it goes on past
# a failing command; an external command is its own.
step() {
  step_label=$1 step_log=$2
  shift 2
  step_times=$(mktemp)
  step_began=$(date +%s)
  times >"$step_times"
  case $- in *e*) step_e=1 ;; *) step_e= ;; esac
  set +e
  if [ "$step_log" = - ]; then
    (set -e; "$@")
  else
    (set -e; "$@") >"$step_log" 2>&1
  fi
  step_status=$?
  [ -z "$step_e" ] || set -e
  times >>"$step_times"
  step_cpu=$(awk 'FNR == 2 || FNR == 4 { gsub(/[ms]/, " "); split($0, t); s[FNR] = t[1] * 60 + t[2] + t[3] * 60 + t[4] }
    END { printf "%d", s[4] - s[2] + 0.5 }' "$step_times")
  rm -f "$step_times"
  step_seconds=$(($(date +%s) - step_began))
  echo "step '$step_label': exit $step_status, $step_seconds s, $step_cpu s of CPU"
  return "$step_status"
}

# took WHAT: prints "RELEASE: WHAT (N s)", N the seconds since the last
# took, or since the script began.
started=$(date +%s)
took() {
  now=$(date +%s)
  echo "${release:?}: $1 ($((now - started)) s)"
  started=$now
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
# skipped, not run or disabled; at most five. A log that is not there is
# such a line too, so that a path mistyped cannot pass.
left_out() {
  [ -f "$1" ] || { echo "no log at $1"; return 0; }
  grep -aE '\*\*\*(Skipped|Not Run)|[(]Disabled[)]|tests did not run|\[  SKIPPED \]' "$1" | head -5 || true
}

# What follows "ARCH PART: " in a finding of cross.sh that is an outcome:
# ctest's count, "not done" or "FAILED".
outcome='([0-9]+% tests passed|not done|FAILED)'
# no_outcome FINDINGS PARTS ARCH...: each "ARCH PART", of the PARTS
# (upstream, package) of each ARCH, that has no outcome among the findings.
no_outcome() {
  findings=$1 parts=$2
  shift 2
  for arch; do
    for part in $parts; do
      grep -Eq "^$arch $part: $outcome" "$findings" || echo "$arch $part"
    done
  done
}

# What a check could change of the system at ROOT, to compare before and
# after it: every package that its dpkg knows, with its architecture,
# version and state; and each file and folder under its DIRs, by path,
# mode, owner and group, and with --times by size and time of change too.
packages_state() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' |
    LC_ALL=C sort
}
files_state() {
  format='%p %M %u %g\n'
  [ "$1" != --times ] || { format='%p %M %u %g %s %T@\n'; shift; }
  root=$1
  shift
  for dir; do
    find "${root%/}/$dir" -xdev -printf "$format"
  done | LC_ALL=C sort
}
# What the README's Install section must give back: the packages, and
# everything under /usr/local.
install_state() {
  packages_state "$1"
  files_state "$1" usr/local
}
# What CI must leave as it found it: the packages, and everything under
# /etc and /usr/local, the files under /etc by their contents too
# (/usr/local may hold toolkits of gigabytes).
machine_state() {
  packages_state "$1"
  files_state --times "$1" etc usr/local
  find "${1%/}/etc" -xdev -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
}

# run_in_system SYSTEM STEPS [ARG]...: the system tarball SYSTEM (of
# $release, from system-tarball.sh) unpacked for this run alone, in a user
# namespace, with the tree as git has it at /grade and what $work/in holds
# at /; runs the script STEPS there with the ARGs, its output into
# $work/status; and brings the system's /log back into $work/log. Fails
# naming the release where the system cannot run.
run_in_system() {
  system=$1 steps=$2
  shift 2
  git -C "$src" archive --prefix=grade/ "$(tree_revision)" >"$work/grade.tar"
  mkdir -p "$work/in" "$work/log"
  # Its /dev is mmdebstrap's to make, so the tarball's nodes are left out,
  # on their way through a pipe.
  case $system in
    *.zst) unpack="zstd -dcq" ;;
    *.gz) unpack="gzip -dc" ;;
    *) unpack="cat" ;;
  esac
  rm -f "$work/system.tar"
  mkfifo "$work/system.tar"
  $unpack "$system" | mmtarfilter --path-exclude='/dev/*' >"$work/system.tar" &
  filter=$!
  # mmdebstrap's own hooks read their paths as shell words do, so each
  # character but the plainest is escaped; the shell's hook is handed its
  # paths and arguments through the environment.
  w=$(printf '%s' "$work" | sed 's/[^A-Za-z0-9_./-]/\\&/g')
  GRADE_STEPS=$steps GRADE_STATUS=$work/status GRADE_STEP_ARGS=$*
  export GRADE_STEPS GRADE_STATUS GRADE_STEP_ARGS
  # shellcheck disable=SC2016 # the hook's shell expands them; the arguments split
  if ! mmdebstrap --mode=unshare --variant=custom --skip=update,cleanup \
    --setup-hook="tar-in $w/system.tar /" --setup-hook="tar-in $w/grade.tar /" \
    --setup-hook="sync-in $w/in /" \
    --customize-hook='chroot "$1" sh -s $GRADE_STEP_ARGS <"$GRADE_STEPS" >"$GRADE_STATUS"' \
    --customize-hook="sync-out /log $w/log" \
    "$release" /dev/null >"$work/mmdebstrap.log" 2>&1; then
    kill "$filter" 2>/dev/null || true
    wait "$filter" || true
    tail -20 "$work/mmdebstrap.log" >&2
    fail "$release: cannot run in the system (log: $work/mmdebstrap.log)"
  fi
  wait "$filter" || fail "$release: cannot unpack $system"
}

# lenient_sbuild [CONFIG]: each run after the build that sbuild, configured
# by the file CONFIG, or as the environment's SBUILD_CONFIG says, lets fail
# without failing the build, as sbuild's own reader of its configuration
# gives it; nothing, where each failure fails it.
# CONFIG is named from its own folder, as sbuild.sh names its copy, since
# sbuild reads the path inside Perl text.
# shellcheck disable=SC2120,SC2016 # package.sh gives CONFIG; the Perl is Perl's
lenient_sbuild() (
  if [ $# -gt 0 ]; then
    cd "$(dirname "$1")" || exit
    export SBUILD_CONFIG="./${1##*/}"
  fi
  perl -MSbuild::Conf -e 'my $conf = Sbuild::Conf::new();
    print "$_\n" for grep { !$conf->get($_) } map { "${_}_REQUIRE_SUCCESS" } qw(LINTIAN PIUPARTS AUTOPKGTEST)'
)

# grade_faults ROOT: what is wrong with the grade of a package unpacked at
# ROOT, one line each: not linked dynamically, as Debian links, or not
# hardened as Debian hardens (checks/hardened.sh, whose OBJDUMP names the
# objdump for its architecture). Nothing, if nothing is.
grade_faults() {
  readelf -lW "$1/usr/bin/grade" | grep -q INTERP || echo "usr/bin/grade: not linked dynamically"
  "$src/checks/hardened.sh" "$1/usr/bin/grade" 2>&1 | sed 's/^hardened\.sh: [^:]*: /usr\/bin\/grade: /' || true
}

# The Debian packages that the apt-get lines of the README and of
# HACKING.md install, or of the one named, one a line.
readme_packages() {
  [ $# -gt 0 ] || set -- README.md HACKING.md
  for doc; do
    sed -n 's/^    apt-get install //p' "$src/$doc"
  done | tr -s ' ' '\n' | grep .
}
