# SPDX-License-Identifier: MIT
# Installs the build into PREFIX, builds the installed C++ examples with their own Makefile
# (against the installed library, found with pkg-config), and runs each as examples.cmake says:
#   cmake -DBUILD_DIR=dir -DPREFIX=dir -DLIBDIR=lib -DDOCDIR=share/doc/kel-util
#         -DSERVERS_FILE=file [-DMAKE=make] [-DEXTRA_FLAGS=flags] -P installed_examples.cmake
# EXTRA_FLAGS go to the compiler and the linker (the sanitizer builds' flags).
include(${CMAKE_CURRENT_LIST_DIR}/examples.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../c/examples.cmake)  # kel_example_servers

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err TIMEOUT 300)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what}: exit status ${status}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}" "${PREFIX}-work")
file(MAKE_DIRECTORY "${PREFIX}-work")
run("installing into ${PREFIX}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")
set(examples "${PREFIX}/${DOCDIR}/examples/cxx")
foreach(file ${KEL_CXX_EXAMPLE_FILES})
    if(NOT EXISTS "${examples}/${file}")
        message(FATAL_ERROR "${file} is not installed in ${examples}")
    endif()
endforeach()
if(NOT MAKE)
    set(MAKE make)
endif()
# The test may run under a make of its own, whose job server is no business of this one.
run("make -C ${examples}"
    "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
    "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig" "${MAKE}" -C "${examples}"
    "PKG_CONFIG=pkg-config --define-variable=prefix=${PREFIX}"
    "CXXFLAGS=-O1 -g -Wall -Wextra -Wpedantic -Werror ${EXTRA_FLAGS}" "LDFLAGS=${EXTRA_FLAGS}")

kel_example_servers(servers "${SERVERS_FILE}")

run("kel-cxx-cache" "${examples}/kel-cxx-cache" "${PREFIX}-work/cache.db" "${servers}"
    ${KEL_CXX_EXAMPLE_CACHE_ARGS})
if(NOT out MATCHES "${KEL_CXX_EXAMPLE_CACHE_OUTPUT}")
    message(FATAL_ERROR "kel-cxx-cache printed\n${out}")
endif()
run("kel-cxx-import" "${examples}/kel-cxx-import" "${examples}/fruit.xml"
    "${PREFIX}-work/import.db")
if(NOT out MATCHES "${KEL_CXX_EXAMPLE_IMPORT_OUTPUT}")
    message(FATAL_ERROR "kel-cxx-import printed\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}" "${PREFIX}-work")
message(STATUS "${examples}: built ${KEL_CXX_EXAMPLES} and ran each")
