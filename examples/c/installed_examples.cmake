# SPDX-License-Identifier: MIT
# Installs the build into PREFIX, builds the installed C examples with their own Makefile
# (against the installed library, found with pkg-config), and runs each as the table of
# examples.cmake says:
#   cmake -DBUILD_DIR=dir -DPREFIX=dir -DLIBDIR=lib -DDOCDIR=share/doc/kel-util
#         [-DSERVERS_FILE=file] [-DMAKE=make] [-DEXTRA_FLAGS=flags] -P installed_examples.cmake
# EXTRA_FLAGS go to the compiler and the linker (the sanitizer builds' flags: the library and
# the programs must agree on them).
include(${CMAKE_CURRENT_LIST_DIR}/examples.cmake)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing into ${PREFIX} failed:\n${err}")
endif()

set(examples "${PREFIX}/${DOCDIR}/examples")
if(NOT MAKE)
    set(MAKE make)
endif()
# The test may run under a make of its own, whose job server is no business of this one.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
            "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig"
            "${MAKE}" -C "${examples}"
            "PKG_CONFIG=pkg-config --define-variable=prefix=${PREFIX}"
            "CFLAGS=-O1 -g -Wall -Wextra -Werror ${EXTRA_FLAGS}" "LDFLAGS=${EXTRA_FLAGS}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "make -C ${examples} failed:\n${out}\n${err}")
endif()

foreach(name ${KEL_C_EXAMPLES})
    if(NOT EXISTS "${examples}/c/${name}")
        message(FATAL_ERROR "make -C ${examples} built no ${name}:\n${out}")
    endif()
    kel_check_c_example(${name} "${examples}/c/${name}" "${examples}/c/data"
                        "${PREFIX}-work/${name}" "${SERVERS_FILE}")
endforeach()
file(REMOVE_RECURSE "${PREFIX}" "${PREFIX}-work")
message(STATUS "${examples}: built ${KEL_C_EXAMPLES} and ran each")
