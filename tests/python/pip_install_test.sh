#!/usr/bin/env bash
# Installs the Python package as a user without the package index does (pip with
# --no-build-isolation and --no-index, Debian's setuptools building it), from a copy of python/
# so that the source tree gets no build files, and imports the installed copy.
# Usage: pip_install_test.sh PYTHON PACKAGE_DIR VERSION
set -euo pipefail
python=$1
package=$2
version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/dalvex-pip-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$package" "$work/src"
rm -rf "$work/src/tests"
"$python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
  --target "$work/site" "$work/src" 2>&1 | grep -v "Running pip as the 'root' user" || true
[ -f "$work/site/dalvex/__init__.py" ] || { echo "pip installed no package" >&2; exit 1; }
installed=$(cd "$work" && PYTHONPATH="$work/site" "$python" -c \
  'import dalvex, importlib.metadata as m; print(dalvex.__file__, m.version("dalvex"))')
echo "$installed"
[[ $installed == "$work/site/dalvex/__init__.py $version" ]] ||
  { echo "the installed package is not the one imported, or has another version" >&2; exit 1; }
