#!/bin/sh
# The apt sources of a Debian release, one "deb URI SUITE main" line each,
# on the mirrors that this machine's own sources use: the release's suite
# and, but for unstable, its -updates and, where this machine has one, its
# -security suite. A Debian source is one of the host's release, named by
# codename or by alias (stable, testing, sid...), in one-line or deb822
# form; its mirror serves any release. GRADE_MIRROR overrides the mirror of
# the release and its updates.
# With --suites, prints the suites of the Debian sources found instead.
# SOURCES, for trying other sources, are read in place of apt's own.
# usage: mirrors.sh RELEASE|--suites [SOURCES]...
# shellcheck source=release/lib.sh
. "$(dirname "$0")/lib.sh"
release=$1
shift
[ $# -gt 0 ] || set -- /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)

# "URI SUITE" for each deb source with the main component, from both forms.
for f; do
  [ -f "$f" ] || continue
  awk '
    function stanza(  i, n, s) {
      if (types ~ /(^| )deb( |$)/ && comps ~ /(^| )main( |$)/ && enabled != "no") {
        n = split(suites, s, " ")
        for (i = 1; i <= n; i++) print uri, s[i]
      }
      types = comps = suites = uri = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^deb[ \t]/ { sub(/\[[^]]*\][ \t]*/, ""); for (i = 4; i <= NF; i++) if ($i == "main") print $2, $3; next }
    /^[ \t]*$/ { stanza(); next }
    /^Types:/ { types = substr($0, 8) }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { suites = substr($0, 9) }
    /^Components:/ { comps = substr($0, 13) }
    /^Enabled:/ { enabled = tolower($2) }
    END { stanza() }' "$f"
done | awk -v host="$codename" -v release="$release" -v override="${GRADE_MIRROR:-}" '
  { base = $2; sub(/-(updates|security)$/, "", base); kind = substr($2, length(base) + 1) }
  base != host && base !~ /^(oldoldstable|oldstable|stable|testing|unstable|sid)$/ { next }
  release == "--suites" { print $2; next }
  !(kind in uri) { uri[kind] = $1 }
  END {
    if (release == "--suites") exit
    if (override != "") uri[""] = uri["-updates"] = override
    if (!("" in uri)) exit
    print "deb", uri[""], release, "main"
    if (release ~ /^(unstable|sid|experimental)$/) exit
    print "deb", ("-updates" in uri ? uri["-updates"] : uri[""]), release "-updates", "main"
    if ("-security" in uri) print "deb", uri["-security"], release "-security", "main"
  }'
