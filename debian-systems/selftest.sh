#!/bin/sh
# The judgements of debian-systems/' scripts, each tried on the fixtures in
# fixtures/ and on what it must reject, where no clean system is needed:
#  - no_outcome: the findings of cross.sh, whole, and less each part;
#  - state: install_state and machine_state of a made-up system, alike
#    when nothing changed, and unlike after a package's version changed,
#    a file was added under /usr/local, and, for machine_state, a file
#    under /etc was rewritten at its size and time;
#  - left_out: a clean ctest log, one with a test skipped, disabled, not
#    run, or skipped by GoogleTest, and no log;
#  - deb_check BINARY STATIC: a package whose grade is BINARY, unhardened,
#    and a build log with a test skipped, both of which deb-check.sh must
#    name; and one whose grade is STATIC, linked statically, which it must
#    name too.
# Fails naming what a judgement got wrong.
# usage: selftest.sh no_outcome|state|left_out|deb_check BINARY STATIC
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
fixtures=$here/fixtures
scratch
# marked_log MARK NAME: the fixture's ctest log with its last test marked
# as ctest marks one that did not run, in $work/NAME.log.
marked_log() {
  sed "s/\(Locale.NumbersStayInPlainDigits \.*\)   Passed /\1$1 /" "$fixtures/ctest.log" >"$work/$2.log"
  ! cmp -s "$fixtures/ctest.log" "$work/$2.log" || fail "the fixture holds no test to mark $1"
}

case $1 in
  no_outcome)
    got=$(no_outcome "$fixtures/findings" "upstream package" arm64 s390x)
    [ -z "$got" ] || fail "no_outcome: the whole findings lack '$got'"
    for part in upstream package; do
      grep -Ev "^arm64 $part: [0-9]+% tests passed" "$fixtures/findings" >"$work/less"
      got=$(no_outcome "$work/less" "upstream package" arm64 s390x)
      [ "$got" = "arm64 $part" ] || fail "no_outcome: the findings less arm64's $part outcome: got '$got'"
    done
    got=$(no_outcome "$fixtures/findings" "upstream package" arm64 s390x mips64el)
    [ "$got" = "mips64el upstream
mips64el package" ] || fail "no_outcome: an architecture with no findings: got '$got'"
    echo "no_outcome finds each part missing" ;;
  state)
    root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$root/usr/local/bin"
    cp "$fixtures/dpkg-status" "$root/var/lib/dpkg/status"
    echo one >"$root/etc/thing.conf"
    mkdir -p "$root/etc/apt/sources.list.d"
    echo one >"$root/etc/apt/sources.list.d/x.list"
    echo one >"$root/usr/local/bin/tool"
    # change NAME COMMAND: each state after COMMAND is unlike before it,
    # but for those listed in $alike.
    change() {
      for state in install_state machine_state; do
        "$state" "$root" >"$work/$state.before"
      done
      sh -c "$2"
      for state in install_state machine_state; do
        "$state" "$root" >"$work/$state.after"
        if cmp -s "$work/$state.before" "$work/$state.after"; then
          case " $alike " in
            *" $state "*) ;;
            *) fail "$state: $1 passes unseen" ;;
          esac
        else
          case " $alike " in
            *" $state "*) fail "$state: $1 changes it: $(diff "$work/$state.before" "$work/$state.after" | grep '^[<>]' | head -3)" ;;
          esac
        fi
      done
    }
    cd "$root"
    alike="install_state machine_state"
    change "nothing done" true
    alike=
    change "a version changed" "sed -i 's/^Version: 1.0-1$/Version: 1.1-1/' var/lib/dpkg/status"
    change "a file added under /usr/local" "touch usr/local/bin/stray"
    change "a mode changed under /usr/local" "chmod 700 usr/local/bin/tool"
    change "a package removed, its configuration kept" \
      "sed -i '0,/^Status: install ok installed$/s//Status: deinstall ok config-files/' var/lib/dpkg/status"
    alike=install_state
    change "a file under /usr/local rewritten at another size" "echo longer >usr/local/bin/tool"
    change "a file under /etc rewritten at its size and time" \
      "cp -p etc/thing.conf thing.old && echo two >etc/thing.conf && touch -r thing.old etc/thing.conf"
    change "a file deep under /etc rewritten at its size and time" \
      "cp -p etc/apt/sources.list.d/x.list x.old && echo two >etc/apt/sources.list.d/x.list && touch -r x.old etc/apt/sources.list.d/x.list"
    echo "install_state and machine_state find each change" ;;
  left_out)
    got=$(left_out "$fixtures/ctest.log")
    [ -z "$got" ] || fail "left_out: a clean log gives '$got'"
    marked_log '***Skipped' skipped
    [ -n "$(left_out "$work/skipped.log")" ] || fail "left_out: a skipped test passes unseen"
    # Disabled, as ctest writes it, its list of the tests that did not run
    # after the count.
    marked_log '***Not Run (Disabled)' disabled
    printf '\nThe following tests did not run:\n\t  3 - Locale.NumbersStayInPlainDigits (Disabled)\n' >>"$work/disabled.log"
    [ -n "$(left_out "$work/disabled.log")" ] || fail "left_out: a disabled test passes unseen"
    # ctest's list alone, of a test that it skipped.
    { cat "$fixtures/ctest.log"; printf '\nThe following tests did not run:\n\t  3 - Locale.NumbersStayInPlainDigits (Skipped)\n'; } \
      >"$work/did-not-run.log"
    [ -n "$(left_out "$work/did-not-run.log")" ] || fail "left_out: 'tests did not run' passes unseen"
    # GoogleTest's own line, as ctest -V shows it, for a test that skipped
    # itself, whose ctest test then passed.
    sed 's/^\( *Start  3: Locale\.NumbersStayInPlainDigits\)$/\1\n3: [  SKIPPED ] Locale.NumbersStayInPlainDigits (0 ms)/' \
      "$fixtures/ctest.log" >"$work/gtest-skipped.log"
    ! cmp -s "$fixtures/ctest.log" "$work/gtest-skipped.log" || fail "the fixture holds no GoogleTest line to mark skipped"
    [ -n "$(left_out "$work/gtest-skipped.log")" ] || fail "left_out: GoogleTest's '[  SKIPPED ]' passes unseen"
    [ -n "$(left_out "$work/no.log")" ] || fail "left_out: a log that is not there passes unseen"
    echo "left_out finds a skipped test, a disabled one, one that did not run, one that GoogleTest skipped, and a missing log" ;;
  deb_check)
    need dpkg-deb:dpkg-dev
    # package BINARY NAME: a package whose grade is BINARY, as NAME.deb.
    package() {
      pkg=$work/$2
      mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin"
      # dpkg-deb takes no control folder that others cannot read, whatever
      # the caller's umask.
      chmod 755 "$pkg" "$pkg/DEBIAN" "$pkg/usr" "$pkg/usr/bin"
      cp "$1" "$pkg/usr/bin/grade"
      printf '%s\n' "Package: grade" "Version: 1.0-1" "Architecture: $(dpkg --print-architecture)" \
        "Maintainer: A Maintainer <a@example.org>" "Description: a grade unhardened" >"$pkg/DEBIAN/control"
      dpkg-deb --root-owner-group -b "$pkg" "$work/$2.deb" >/dev/null
    }
    # finds DEB FAULT...: deb-check.sh fails on DEB, naming each FAULT.
    finds() {
      deb=$1
      shift
      if "$here/deb-check.sh" "$deb" "$work/skipped.log" 2>"$work/err"; then
        fail "deb-check.sh passed $(basename "$deb")"
      fi
      for fault; do
        grep -q ": $fault" "$work/err" || { cat "$work/err" >&2; fail "deb-check.sh did not name '$fault' in $(basename "$deb")"; }
      done
    }
    marked_log '***Skipped' skipped
    package "$2" unhardened
    finds "$work/unhardened.deb" 'usr/bin/grade: not bound at start-up' 'the build left tests out'
    package "$3" static
    finds "$work/static.deb" 'usr/bin/grade: not linked dynamically'
    echo "deb-check.sh finds the lazy binding, the skipped test, and the static link" ;;
  *) fail "no such judgement: $1" ;;
esac
