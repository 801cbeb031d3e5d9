#!/bin/sh
# What a built grade package must hold, read from the .deb and from the log
# of the sbuild that made it:
#  - its files, the upstream changelog, no Built-Using, no lintian override;
#  - grade linked dynamically and hardened as Debian hardens (checks/hardened.sh);
#  - Depends exactly what dpkg-shlibdeps found, with debhelper's own,
#    which the build prints from debian/grade.substvars (lines "substvars: ");
#  - debian/copyright's licence the one that licensecheck finds in LICENSE;
#  - every test of the build run: none skipped, disabled or not run.
# Every fault found is named; it exits 1 if there is any.
# usage: deb-check.sh DEB BUILD_LOG
# shellcheck source=debian-systems/lib.sh
. "$(dirname "$0")/lib.sh"
deb=$1 log=$2
status=0
fault() {
  echo "$me: $(basename "$deb"): $*" >&2
  status=1
}
need licensecheck:licensecheck dpkg-deb:dpkg-dev readelf:binutils
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -x "$deb" "$root"

files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/grade ./usr/share/man/man1/grade.1.gz ./usr/share/doc/grade/copyright \
         ./usr/share/doc/grade/changelog.gz ./usr/share/doc/grade/changelog.Debian.gz; do
  echo "$files" | grep -qx "$f" || fault "missing from the package: $f"
done
! echo "$files" | grep -q lintian || fault "the package carries a lintian override"
[ -z "$(field Built-Using)" ] || fault "Built-Using: $(field Built-Using)"
gzip -dc "$root/usr/share/doc/grade/changelog.gz" 2>/dev/null | cmp -s - "$src/CHANGELOG.md" ||
  fault "changelog.gz is not the upstream changelog"

if [ -f "$root/usr/bin/grade" ]; then
  faults=$(grade_faults "$root")
  [ -z "$faults" ] || fault "$faults"
fi

# dpkg-gencontrol drops the empty substitutions; the order is debian/control's.
found=$(sed -n 's/^substvars: \(misc\|shlibs\):Depends=\(..*\)$/\2/p' "$log" | tr '\n' ',' |
  sed 's/,$//; s/,\([^ ]\)/, \1/g')
[ -n "$found" ] || fault "the build log shows no shlibs:Depends of dpkg-shlibdeps (substvars: lines)"
[ "$(field Depends)" = "$found" ] ||
  fault "Depends is '$(field Depends)', where dpkg-shlibdeps and debhelper found '$found'"

licence=$(licensecheck --deb-machine "$src/LICENSE" | sed -n 's/^License: //p')
declared=$(sed -n 's/^License: //p' "$root/usr/share/doc/grade/copyright" 2>/dev/null | sort -u)
if [ -z "$licence" ] || [ "$declared" != "$licence" ]; then
  fault "copyright declares '$declared', where licensecheck finds '$licence' in LICENSE"
fi

left=$(left_out "$log")
[ -z "$left" ] || fault "the build left tests out: $left"
grep -Eq '^100% tests passed' "$log" || fault "the build log shows no run of every test"
exit $status
