#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles each C++ header of INCLUDE_DIR alone (twice, to show its include guard works) with
# every compiler given, as C++20 with every warning an error, once with exceptions and RTTI and
# once without. CHECK_JOBS (default 4) compilations run at a time.
# Usage: check-hpp.sh INCLUDE_DIR CXX...
set -u
if [ "${1:-}" = --one ]; then
    # One compilation: --one INCLUDE_DIR WORK_DIR CXX MODE HEADER
    inc=$2 tmp=$3 cxx=$4 mode=$5 h=$6
    name=$(basename "$h")
    stem=$(echo "$name" | tr -c 'a-zA-Z0-9\n' _)
    src="$tmp/$(echo "$cxx-$mode" | tr -c 'a-zA-Z0-9\n' _)-$stem.cc"
    printf '#include "%s"\n#include "%s"\nint kel_hpp_check_%s;\n' "$name" "$name" "$stem" >"$src"
    flags=""
    [ "$mode" = noexcept ] && flags="-fno-exceptions -fno-rtti"
    # shellcheck disable=SC2086
    if ! "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror $flags -fsyntax-only -I"$inc" \
        "$src" >"$src.log" 2>&1; then
        cat "$src.log"
        echo "FAIL ($cxx $mode): $name"
        exit 1
    fi
    exit 0
fi
inc=$1
shift
for cxx in "$@"; do
    if ! command -v "$cxx" >/dev/null; then
        echo "FAIL: compiler $cxx not found"
        exit 1
    fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for cxx in "$@"; do
    for h in "$inc"/*.hpp; do
        printf '%s default %s\n%s noexcept %s\n' "$cxx" "$h" "$cxx" "$h"
    done
done >"$tmp/jobs"
if xargs -P "${CHECK_JOBS:-4}" -L 1 "$0" --one "$inc" "$tmp" <"$tmp/jobs"; then
    echo "all $(wc -l <"$tmp/jobs") header compilations passed ($*)"
    exit 0
fi
exit 1
