#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed library as its users meet it, from a build folder (run by CTest):
#   moved       installs into a prefix and moves the prefix; pkg-config and
#               find_package(kel-util) then give programs that build and run on the moved
#               prefix (statically linked too, where the build has the static libraries)
#   components  the install components (one per Debian package) hold every installed file
#               once, each file in the package it belongs to; the uninstall script then
#               removes all of an install again
# Settings come from the environment: KEL_PKG_BUILD (the build folder), KEL_PKG_WORK (a
# folder of its own, emptied first and removed after a pass), KEL_PKG_VERSION, KEL_PKG_LIBDIR
# (the install's LIBDIR), KEL_PKG_CC and KEL_PKG_CFLAGS (the C compiler and the flags the
# build's instrumentation needs), KEL_PKG_STATIC (ON for the static checks), KEL_PKG_GENERATOR.
set -euo pipefail
mode=${1:?usage: check_install.sh moved|components}
here=$(cd "$(dirname "$0")" && pwd)
build=$KEL_PKG_BUILD
work=$KEL_PKG_WORK
version=$KEL_PKG_VERSION
libdir_rel=$KEL_PKG_LIBDIR
cc=$KEL_PKG_CC
read -r -a cflags <<<"${KEL_PKG_CFLAGS-}"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH

fail() {
    echo "FAIL: $*" >&2
    echo "(the files are left in $work)" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"

# run_hello PROGRAM: PROGRAM prints what hello.c prints (expected values: the MD5 test suite
# of RFC 1321 and a bcrypt test vector also checked with libxcrypt's crypt(3)).
run_hello() {
    local out want
    want="kel-util $version
md5 abc 900150983cd24fb0d6963f7d28e17f72
bcrypt U*U validates
xml order holds item"
    out=$("$1" 2>&1) || fail "$1 exited with $?: $out"
    [ "$out" = "$want" ] || fail "$1 printed:
$out
instead of:
$want"
}

# loads_from PROGRAM DIR: every kel library PROGRAM loads comes from DIR.
loads_from() {
    local libs
    libs=$(ldd "$1" | awk '/libkel/ {print $1 " " $3}')
    [ -n "$libs" ] || fail "$1 loads no kel library"
    while read -r name path; do
        [ "$(dirname "$(realpath "$path")")" = "$2" ] || fail "$1 loads $name from $path, not $2"
    done <<<"$libs"
}

# static_only PROGRAM: PROGRAM needs no kel shared library.
static_only() {
    if readelf -d "$1" | grep -q 'NEEDED.*libkel'; then
        fail "$1 still needs: $(readelf -d "$1" | grep 'NEEDED.*libkel')"
    fi
}

# same_dir A B: A and B name the same existing folder.
same_dir() {
    [ -d "$1" ] && [ "$(realpath "$1")" = "$(realpath "$2")" ]
}

check_moved() {
    cmake --install "$build" --prefix "$work/first" >"$work/install.log" ||
        fail "installing into $work/first: $(tail -n 5 "$work/install.log")"
    mv "$work/first" "$work/moved"
    local prefix=$work/moved
    local libdir=$prefix/$libdir_rel
    export PKG_CONFIG_LIBDIR=$libdir/pkgconfig

    local pc
    for pc in kel-1 kel-util-1; do
        [ "$(pkg-config --modversion $pc)" = "$version" ] || fail "$pc is not version $version"
        same_dir "$(pkg-config --variable=prefix $pc)" "$prefix" ||
            fail "$pc: prefix $(pkg-config --variable=prefix $pc) is not the moved $prefix"
        same_dir "$(pkg-config --variable=includedir $pc)" "$prefix/include/kel-1" ||
            fail "$pc: includedir $(pkg-config --variable=includedir $pc)"
        grep -qx 'License: MIT' "$libdir/pkgconfig/$pc.pc" || fail "$pc.pc names no licence"
    done
    same_dir "$(pkg-config --variable=moduledir kel-util-1)" "$libdir/kel-util-1" ||
        fail "moduledir $(pkg-config --variable=moduledir kel-util-1)"
    local flags
    flags=$(pkg-config --cflags --libs kel-util-1)
    # The flags point into the moved prefix and nowhere else.
    local flag
    for flag in $flags; do
        case "$flag" in
            -I*) same_dir "${flag#-I}" "$prefix/include/kel-1" || fail "flag $flag" ;;
            -L*) same_dir "${flag#-L}" "$libdir" || fail "flag $flag" ;;
            -lkel-util-1 | -lkel-1) ;;
            *) fail "unexpected flag $flag in: $flags" ;;
        esac
    done

    # A C program through pkg-config.
    # shellcheck disable=SC2046 # pkg-config's flags are words
    "$cc" "${cflags[@]}" "$here/hello.c" $(pkg-config --cflags --libs kel-util-1) \
        -Wl,-rpath,"$libdir" -o "$work/hello-pkg-config" || fail "building with pkg-config"
    run_hello "$work/hello-pkg-config"
    loads_from "$work/hello-pkg-config" "$(realpath "$libdir")"

    # A CMake project through find_package(kel-util VERSION).
    local configure=(cmake -S "$here/project" -G "$KEL_PKG_GENERATOR"
                     -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${cflags[*]}"
                     -DCMAKE_PREFIX_PATH="$prefix")
    "${configure[@]}" -B "$work/project" -DKEL_WANT_VERSION="$version" >"$work/project.log" 2>&1 ||
        fail "configuring the CMake project: $(tail -n 20 "$work/project.log")"
    cmake --build "$work/project" >>"$work/project.log" 2>&1 ||
        fail "building the CMake project: $(tail -n 20 "$work/project.log")"
    run_hello "$work/project/hello"
    loads_from "$work/project/hello" "$(realpath "$libdir")"
    # A later major version is not this one.
    local next=$((${version%%.*} + 1)).0
    if "${configure[@]}" -B "$work/project-next" -DKEL_WANT_VERSION="$next" \
        >"$work/project-next.log" 2>&1; then
        fail "find_package(kel-util $next) took version $version"
    fi
    grep -q 'kel-util-config.cmake, version: '"$version" "$work/project-next.log" ||
        fail "find_package(kel-util $next) failed otherwise: $(tail -n 20 "$work/project-next.log")"

    if [ "${KEL_PKG_STATIC-}" = ON ]; then
        # shellcheck disable=SC2046
        "$cc" -static "${cflags[@]}" "$here/hello.c" $(pkg-config --static --cflags --libs kel-util-1) \
            -o "$work/hello-static" || fail "building statically with pkg-config --static"
        run_hello "$work/hello-static"
        readelf -d "$work/hello-static" | grep -q 'There is no dynamic section' ||
            fail "hello-static is not statically linked"
        { "${configure[@]}" -B "$work/project-static" -DKEL_TARGET=kel::kel-util-static &&
            cmake --build "$work/project-static"; } >"$work/project-static.log" 2>&1 ||
            fail "the CMake project on kel::kel-util-static: $(tail -n 20 "$work/project-static.log")"
        run_hello "$work/project-static/hello"
        static_only "$work/project-static/hello"
    fi
    echo "moved prefix: pkg-config, find_package(kel-util $version) and their programs work"
}

# files DIR: the files and links below DIR, one relative path a line, sorted.
files() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

check_components() {
    cmake --install "$build" --prefix "$work/all" >"$work/install.log" ||
        fail "installing: $(tail -n 5 "$work/install.log")"
    files "$work/all" >"$work/all.txt"
    local c
    : >"$work/parts.txt"
    for c in libraries development tools; do
        cmake --install "$build" --prefix "$work/$c" --component "$c" >>"$work/install.log" ||
            fail "installing the component $c"
        files "$work/$c" | sed "s|^|$c |" >>"$work/parts.txt"
    done
    # Each file in one component only, and every file of a full install in one.
    local twice
    twice=$(awk '{print $2}' "$work/parts.txt" | LC_ALL=C sort | uniq -d)
    [ -z "$twice" ] || fail "in two components: $twice"
    local missing
    missing=$(awk '{print $2}' "$work/parts.txt" | LC_ALL=C sort | comm -23 "$work/all.txt" -)
    [ -z "$missing" ] || fail "in no component (an install rule without COMPONENT?): $missing"
    # Each file in the package it belongs to.
    local comp path want
    while read -r comp path; do
        case "$path" in
            "$libdir_rel"/libkel*.so.* | "$libdir_rel"/kel-util-1/*) want=libraries ;;
            bin/* | share/man/* | share/bash-completion/*) want=tools ;;
            share/doc/libkel-util[0-9]*/copyright) want=libraries ;;
            share/doc/kel-util-tools/copyright) want=tools ;;
            *) want=development ;;
        esac
        [ "$comp" = "$want" ] || fail "$path is in the component $comp, not $want"
    done <"$work/parts.txt"
    for c in libraries development tools; do
        grep -q "^$c share/doc/[^/]*/copyright$" "$work/parts.txt" ||
            fail "the component $c carries no copyright file"
    done

    # The uninstall script takes away all of an install, and the folders of ours with it.
    : >"$work/manifest.txt"
    for c in libraries development tools; do
        cmake --install "$build" --prefix "$work/again" --component "$c" >>"$work/install.log"
        # A manifest's last line has no line feed.
        { cat "$build/install_manifest_$c.txt"; echo; } >>"$work/manifest.txt"
    done
    cmake -DKEL_MANIFEST="$work/manifest.txt" -P "$here/../../cmake/KelUninstall.cmake" \
        >"$work/uninstall.log" || fail "uninstalling: $(cat "$work/uninstall.log")"
    local left
    left=$(files "$work/again")
    [ -z "$left" ] || fail "left after uninstalling: $left"
    left=$(cd "$work/again" && find . -type d \( -name 'kel-1' -o -name 'kel-util*' -o -name 'libkel-util*' \))
    [ -z "$left" ] || fail "folders left after uninstalling: $left"
    echo "components: $(wc -l <"$work/all.txt") files, each in its package; uninstall leaves none"
}

case "$mode" in
    moved) check_moved ;;
    components) check_components ;;
    *) fail "no mode $mode" ;;
esac
rm -rf "$work"
