#!/bin/sh
# Makes the German locale that the locale tests need in DIR, from scratch;
# where localedef cannot make it, DIR is left out, and the tests say why.
# usage: make-locale.sh DIR
dir=$1
rm -rf "$dir" && mkdir -p "$dir" || exit 1
localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" || rm -rf "$dir"
