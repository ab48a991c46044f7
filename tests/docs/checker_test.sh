#!/usr/bin/env bash
# check-doc-examples.py on two fixtures: one it passes, one whose faults it must report as
# fail.expected shows (links to no file or heading, a changed line, the header box a command
# prints, a file left in the tree, a block without a command).
#
#   checker_test.sh KORVELIN
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
checker=scripts/check-doc-examples.py
here=tests/docs
trap 'rm -f "$here/checker-stray.tmp"' EXIT

failed=0
out=$(/usr/bin/python3 "$checker" --program "$1" "$here/pass.md" 2>&1) || {
    echo "FAIL: pass.md is refused:" >&2
    echo "$out" >&2
    failed=1
}
out=$(/usr/bin/python3 "$checker" --program "$1" "$here/fail.md" 2>&1)
status=$?
if ((status != 1)) || ! diff -u "$here/fail.expected" - <<< "$out" >&2; then
    echo "FAIL: fail.md: status $status, the report above differs from fail.expected" >&2
    failed=1
fi
exit "$failed"
