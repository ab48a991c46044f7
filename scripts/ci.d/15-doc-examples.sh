#!/usr/bin/env bash
# CI step: every command example of README.md and docs/*.md, run as written, prints exactly
# what it shows (scripts/check-doc-examples.py says how an example is written and run).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${KORVELIN_BUILD:-build}
cmake --build "$build" --target korvelin > /dev/null
exec /usr/bin/python3 scripts/check-doc-examples.py --program "$build/korvelin" README.md docs/*.md
