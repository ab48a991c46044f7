#!/usr/bin/env bash
# CI step: the Python module as its users install it. A copy of the tree's files is installed
# with `pip install --no-build-isolation` into a new virtual environment that sees Debian's
# packages (pybind11, setuptools, pytest) and nothing from the network; then the Python tests
# run on the installed package, from outside the tree, against the built program.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD
build=${KORVELIN_BUILD:-build}
program=$build/korvelin
[[ $program = /* ]] || program=$root/$program
python=/usr/bin/python3
t0=$SECONDS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
    tar --null -cf - -T - | tar -xf - -C "$work" --one-top-level=src
"$python" -m venv --system-site-packages "$work/venv"
(cd "$work/src" && PIP_NO_INDEX=1 "$work/venv/bin/python" -m pip install -q \
    --no-build-isolation .) > "$work/pip.log" 2>&1 || {
    cat "$work/pip.log" >&2
    echo "45-python: pip install failed" >&2
    exit 1
}
installed=$(cd "$work" && "$work/venv/bin/python" -c 'import korvelin; print(korvelin.__file__)')
case $installed in
    "$work/venv/"*) ;;
    *) echo "45-python: korvelin was imported from $installed, not the installed package" >&2; exit 1 ;;
esac
(cd "$work" && KORVELIN="$program" "$work/venv/bin/python" -m pytest -q \
    -p no:cacheprovider "$root/tests/python")
echo "45-python: the installed package passed its tests ($((SECONDS - t0)) s)"
