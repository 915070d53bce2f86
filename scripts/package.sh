#!/usr/bin/env bash
# Builds the Debian packages from debian/ with debhelper (dpkg-buildpackage -b) and checks them
# with lintian, which must report no error and no warning. The sources are copied to
# build/package/dalvex-<version>/ first, so the source tree is left as it was; the packages
# (libdalvex0, libdalvex0-ui, libdalvex-dev, dalvex-tools, kestrom and their -dbgsym packages)
# are left in build/package/. Install them with e.g.
#   sudo apt install ./build/package/libdalvex0_*.deb ./build/package/dalvex-tools_*.deb
# Options: --no-lintian skips the check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lint=1
for arg in "$@"; do
  case $arg in
    --no-lintian) lint=0 ;;
    -h | --help)
      sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "package.sh: unknown option '$arg'" >&2
      exit 2
      ;;
  esac
done

"$root/scripts/install-deps.sh"

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
out=$root/build/package
src=$out/dalvex-$version
rm -rf "$src"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$src"
# The files of the working tree that git knows or would know (build trees left out).
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && xargs -0 cp --parents -t "$src" --)

(cd "$src" && dpkg-buildpackage -us -uc -b -j"${DALVEX_JOBS:-$(nproc)}") >"$out/build.log" 2>&1 || {
  grep -E "error|warning|Error" "$out/build.log" | tail -20 >&2
  echo "package.sh: dpkg-buildpackage failed (log: $out/build.log)" >&2
  exit 1
}
ls "$out"/*.deb

if ((lint)); then
  changes=$(ls "$out"/dalvex_"$version"_*.changes)
  # Informational tags are shown; errors and warnings fail the build.
  lintian --info --display-info --fail-on error,warning "$changes"
  echo "lintian: no errors, no warnings"
fi
