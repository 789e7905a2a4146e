#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles each header of INCLUDE_DIR alone (and included twice, so its guard is tried too), as
# strict C99, C11 and C++20 with every warning an error. Usage: check-headers.sh INCLUDE_DIR CC CXX
set -u
inc=$1 cc=$2 cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
warnings=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only)
fail=0
n=0
for h in "$inc"/*.h; do
    name=$(basename "$h")
    n=$((n + 1))
    printf '#include "%s"\n#include "%s"\nint kel_header_check_%s;\n' "$name" "$name" \
        "$(echo "$name" | tr -c 'a-zA-Z0-9\n' _)" >"$tmp/t.c"
    cp "$tmp/t.c" "$tmp/t.cc"
    for std in c99 c11; do
        if ! "$cc" -std=$std "${warnings[@]}" -I"$inc" "$tmp/t.c"; then
            echo "FAIL ($std): $name"; fail=1
        fi
    done
    if ! "$cxx" -std=c++20 "${warnings[@]}" -I"$inc" "$tmp/t.cc"; then
        echo "FAIL (c++20): $name"; fail=1
    fi
done
[ $fail -eq 0 ] && echo "all $n headers compile alone as C99, C11 and C++20 ($(basename "$cc"), $(basename "$cxx"))"
exit $fail
