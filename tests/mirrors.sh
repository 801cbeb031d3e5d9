#!/bin/sh
# The apt sources of a release, one "deb URI SUITE main" line each, on the
# mirrors that this machine's own sources use for its release and for its
# updates and security updates: the release's suite, and but for unstable,
# its -updates and -security ones.
# usage: mirrors.sh RELEASE
set -eu
release=$1
host=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # One "URI SUITE" line for each, from one-line and deb822 sources alike.
  awk '/^deb / { sub(/\[[^]]*\] /, ""); print $2, $3 }
       /^URIs:/ { uris = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) print uris, $i }' "$f"
done | while read -r uri suite; do
  case $suite in
    "$host") echo "deb $uri $release main" ;;
    "$host-updates" | "$host-security")
      case $release in
        unstable | sid | experimental) ;;
        *) echo "deb $uri $release${suite#"$host"} main" ;;
      esac ;;
  esac
done | sort -u
