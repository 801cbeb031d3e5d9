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
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
release=$1
shift
codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)

# "URI SUITE" for each enabled deb source with the main component, as apt's
# own parser reads them, in one-line or deb822 form, in apt's order.
sources() {
  # shellcheck disable=SC2016 # apt's own variables
  format='$(REPO_URI) $(RELEASE) $(COMPONENT) $(TARGET_OF)'
  if [ $# -eq 0 ]; then
    apt-get indextargets --no-release-info --format "$format"
  fi
  for f; do
    apt-get -o Dir::Etc::SourceList="$f" -o Dir::Etc::SourceParts=/nonexistent \
      indextargets --no-release-info --format "$format"
  done
}
sources "$@" | awk '$3 == "main" && $4 == "deb" && !seen[$1 " " $2]++ { sub(/\/$/, "", $1); print $1, $2 }' |
  awk -v host="$codename" -v release="$release" -v override="${GRADE_MIRROR:-}" '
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
