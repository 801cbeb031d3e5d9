#!/bin/sh
# Reads the hardening of a built grade from the binary itself, as Debian
# hardens a program: position-independent, full RELRO, every symbol bound
# at start-up, no executable stack, its own code built with the stack
# protector and with fortified calls. With --static, a static PIE too: no
# dynamic loader, nothing NEEDED. A static binary holds the C library's own
# protected and fortified code, so there it is grade's own functions that
# count, found by their symbols; a dynamic one imports what its code uses.
# Every property that fails is named. OBJDUMP names the objdump for the
# binary's architecture. --no-fortify leaves the fortified calls unread.
# --cet reads Intel CET's property note too (IBT and SHSTK), where the C
# library's start-up files carry it, so that a binary can show it.
# --bti reads arm64's, for branch targets and pointer authentication.
# usage: hardened.sh [--static] [--cet] [--bti] [--no-fortify] BINARY
set -eu
static='' fortify=1 cet='' bti=
while [ $# -gt 1 ]; do
  case $1 in
    --static) static=1 ;;
    --no-fortify) fortify= ;;
    --cet) cet=1 ;;
    --bti) bti=1 ;;
    *) echo "hardened.sh: no such option: $1" >&2; exit 2 ;;
  esac
  shift
done
bin=$1
objdump=${OBJDUMP:-objdump}
status=0
lacks() {
  echo "hardened.sh: $bin: $1" >&2
  status=1
}

header=$(readelf -hW "$bin")
program=$(readelf -lW "$bin")
dynamic=$(readelf -dW "$bin")
echo "$header" | grep -q 'Type: *DYN' || lacks "not position-independent (no PIE)"
echo "$program" | grep -q GNU_RELRO || lacks "no RELRO segment"
echo "$dynamic" | grep -Eq 'BIND_NOW|Flags:.* NOW' || lacks "not bound at start-up (no BIND_NOW)"
# With no GNU_STACK at all the stack is executable too.
echo "$program" | grep -Eq 'GNU_STACK( +[^ ]+){5} +RW ' || lacks "executable stack"
[ -z "$cet" ] || readelf -nW "$bin" | grep -q 'x86 feature: IBT, SHSTK' ||
  lacks "no CET property (x86 feature: IBT, SHSTK)"
[ -z "$bti" ] || readelf -nW "$bin" | grep -q 'AArch64 feature: BTI, PAC' ||
  lacks "no branch protection property (AArch64 feature: BTI, PAC)"
if [ -n "$static" ]; then
  echo "$program" | grep -q INTERP && lacks "has a dynamic loader (not static)"
  echo "$dynamic" | grep -q NEEDED && lacks "needs shared libraries (not static)"
  # grade's own functions: main, and those of its anonymous namespace that
  # main calls.
  main=$("$objdump" -d --disassemble=main "$bin")
  [ -n "$main" ] || { echo "hardened.sh: $bin: $objdump finds no main to read" >&2; exit 1; }
  own=$(echo "$main" | sed -n 's/.*<\(_ZN12_GLOBAL__N_1[^>+@]*\)>$/\1/p' | sort -u)
  code=$(for f in $own; do "$objdump" -d --disassemble="$f" "$bin"; done)
  echo "$main" | grep -q '<__stack_chk_fail' || lacks "main has no stack protector"
  [ -z "$fortify" ] ||
    printf '%s\n%s\n' "$main" "$code" | grep -Ev '<__stack_chk_fail' | grep -Eq '<_*[a-z]+_chk>' ||
    lacks "no fortified call (_FORTIFY_SOURCE)"
else
  # The name follows UND; ppc64's symbols put their local entry before it,
  # and where its long double is IEEE 128-bit, the C library's names end
  # in ieee128.
  imports=$(readelf --dyn-syms -W "$bin" | awk '{ for (i = 5; i < NF; i++) if ($i == "UND") { print $(i + 1); break } }')
  echo "$imports" | grep -q '^__stack_chk_fail' || lacks "no stack protector (imports no __stack_chk_fail)"
  [ -z "$fortify" ] || echo "$imports" | grep -Ev '^__stack_chk_fail' | grep -Eq '^__[a-z]+_chk(ieee128)?@' ||
    lacks "no fortified call (_FORTIFY_SOURCE; imports no __*_chk)"
fi
exit $status
