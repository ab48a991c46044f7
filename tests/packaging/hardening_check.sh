#!/usr/bin/env bash
# The hardening an optimised build must carry in each installed ELF file: the stack protector
# and fortified libc calls (their checking entry points are imported), relro and bind-now.
#
#   hardening_check.sh FILE...
set -uo pipefail

failed=0
for file in "$@"; do
    dynamic=$(readelf -dW "$file") || { failed=1; continue; }
    symbols=$(readelf --dyn-syms -W "$file")
    missing=()
    grep -q '__stack_chk_fail' <<< "$symbols" || missing+=("stack protector")
    grep -qE '__[a-z_]+_chk\b' <<< "$(grep -v __stack_chk_fail <<< "$symbols")" ||
        missing+=("fortified functions")
    readelf -lW "$file" | grep -q GNU_RELRO || missing+=("relro")
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<< "$dynamic" || missing+=("bind-now")
    if ((${#missing[@]})); then
        list=$(IFS=,; echo "${missing[*]}")
        echo "FAIL: $file has no ${list//,/, }" >&2
        failed=1
    fi
done
exit "$failed"
