#!/bin/sh
# Reads the hardening of a built binary from its ELF headers: a static PIE
# (position-independent, no interpreter, nothing NEEDED), full RELRO, and
# every symbol bound at start-up.
# usage: hardened.sh BINARY
set -eu
bin=$1
fail() { echo "hardened.sh: $bin: $1" >&2; exit 1; }

readelf -h "$bin" | grep -q 'Type: *DYN' || fail "not position-independent"
program=$(readelf -lW "$bin")
echo "$program" | grep -q INTERP && fail "has a dynamic loader"
echo "$program" | grep -q GNU_RELRO || fail "no RELRO segment"
dynamic=$(readelf -dW "$bin")
echo "$dynamic" | grep -q NEEDED && fail "needs shared libraries"
echo "$dynamic" | grep -Eq 'BIND_NOW|Flags:.* NOW' || fail "not bound at start-up (BIND_NOW)"
