#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles each header of INCLUDE_DIR alone, as strict C11 and as C++20, with every warning an
# error. Usage: check-headers.sh INCLUDE_DIR CC CXX
set -u
inc=$1 cc=$2 cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
for h in "$inc"/*.h; do
    name=$(basename "$h")
    printf '#include "%s"\n#include "%s"\nint kel_header_check_%s;\n' "$name" "$name" \
        "$(echo "$name" | tr -c 'a-zA-Z0-9\n' _)" >"$tmp/t.c"
    cp "$tmp/t.c" "$tmp/t.cc"
    if ! "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$tmp/t.c"; then
        echo "FAIL (C11): $name"; fail=1
    fi
    if ! "$cxx" -std=c++20 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$tmp/t.cc"; then
        echo "FAIL (C++20): $name"; fail=1
    fi
done
[ $fail -eq 0 ] && echo "all headers compile as C11 and C++20"
exit $fail
