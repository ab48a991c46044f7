#!/usr/bin/env bash
# The generated bash completion, sourced inside a function as bash-completion's loader does:
# what it offers at the cursor after a table of command lines.
#
#   completion_test.sh SCRIPT
set -uo pipefail

load() { source "$1"; }
load "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch game.exe game.txt

failed=0
# check EXPECTED WORD...: the words up to the cursor, the last one the word being completed.
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _korvelin
    local got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "FAIL: korvelin ${*:2} -> '$got', expected '$expected'" >&2
        failed=1
    fi
}

check '--starting-address' korvelin --st          # a unique prefix
check '--no-labels' korvelin --no-l
check '' korvelin -s ''                           # a number value: nothing to offer
check 'game.exe game.txt' korvelin -s 0x10 ''     # the value given, a path follows
check '' korvelin -f 0 ''                         # the second of two values
check 'game.exe game.txt' korvelin -fs 0 8 ga
check '' korvelin --start = ''                    # --starting-address=VALUE
check 'game.exe' korvelin --start = 0x1 game.e
check 'game.exe game.txt' korvelin --no ''        # a prefix of an option without values
check '' korvelin -- -                            # after -- only paths
check 'game.txt' korvelin game.exe -n game.t
check '-r -rs' korvelin game.exe -r
exit "$failed"
