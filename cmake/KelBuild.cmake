# SPDX-License-Identifier: MIT
# Compiler settings shared by every target of the project.

set(KEL_CXX_FLAGS -fno-exceptions -fno-rtti)
set(KEL_WARNINGS -Wall -Wextra)
if(KEL_WERROR)
    list(APPEND KEL_WARNINGS -Werror)
endif()

if(KEL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KEL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KEL_SANITIZE must be empty, address or thread")
endif()

if(KEL_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "fuzz targets need clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(KEL_COVERAGE)
    add_compile_options(--coverage -O0)
    add_link_options(--coverage)
endif()

# Settings for code of the libraries and modules: hidden symbols, no exceptions or RTTI, and a
# linker version script so that only the API leaves the object.
#
# kel_library_defaults(TARGET [EXPORTS name...]): EXPORTS lists the names (or glob patterns)
# the object exports, by default every kel_* and kex_* name. Hidden visibility keeps our own
# internals in; the version script also keeps in what the compiler makes visible on its own,
# such as the C++ library's template statics (GNU-unique symbols, which would make the dynamic
# loader keep a module loaded for ever), and puts the API under the version node KEL_1.
function(kel_library_defaults target)
    cmake_parse_arguments(L "" "" "EXPORTS" ${ARGN})
    if(NOT L_EXPORTS)
        set(L_EXPORTS "kel_*" "kex_*")
    endif()
    list(JOIN L_EXPORTS ";\n        " KEL_MAP_GLOBALS)
    string(APPEND KEL_MAP_GLOBALS ";")
    set(KEL_MAP_TARGET ${target})
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kel-exports.map.in ${map} @ONLY)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    target_compile_options(${target} PRIVATE ${KEL_WARNINGS}
                           $<$<COMPILE_LANGUAGE:CXX>:${KEL_CXX_FLAGS}>)
    target_compile_definitions(${target} PRIVATE KEL_BUILDING _GNU_SOURCE)
    # Calls between functions of one library bind inside it (no interposition through the
    # PLT), so the compiler may inline them.
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # Every library and module must resolve all its symbols at link time. Fuzz builds are the
    # exception: clang leaves the sanitizer runtime for the fuzz program to bring.
    if(NOT KEL_BUILD_FUZZ)
        target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
    endif()
endfunction()

# kel_library_files(TARGET OUTPUT_NAME STATIC_LIBS lib...): names the shared library TARGET
# libOUTPUT_NAME.so with the project's version (soname libOUTPUT_NAME.so.MAJOR), installs it
# (the library in the libraries component, its .so link in development), and records the
# system libraries a static link of it needs (STATIC_LIBS, as -l names: its pkg-config file's
# Libs.private). With KEL_BUILD_STATIC the static library libOUTPUT_NAME.a is made of the same
# objects as TARGET-static, linked to the STATIC_LIBS and to the static libraries of the kel
# targets TARGET links (kel becomes kel-static); it is exported as kel::TARGET-static.
function(kel_library_files target output_name)
    cmake_parse_arguments(L "" "" "STATIC_LIBS" ${ARGN})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${output_name}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        EXPORT_NAME ${target}
        KEL_STATIC_LIBS "${L_STATIC_LIBS}")
    install(TARGETS ${target} EXPORT kel-util-targets
            LIBRARY DESTINATION ${KEL_INSTALL_LIBDIR} COMPONENT libraries
                    NAMELINK_COMPONENT development)
    if(NOT KEL_BUILD_STATIC)
        return()
    endif()
    # The objects are position-independent, which costs a static program next to nothing,
    # and they are compiled once for both libraries.
    add_library(${target}-static STATIC $<TARGET_OBJECTS:${target}>)
    set(kel_deps "")
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS links)
        if(lib STREQUAL "kel" OR lib STREQUAL "kel-util")
            list(APPEND kel_deps ${lib}-static)
        endif()
    endforeach()
    target_link_libraries(${target}-static PUBLIC ${kel_deps} ${L_STATIC_LIBS})
    target_include_directories(${target}-static PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${KEL_INSTALL_INCLUDEDIR}>)
    set_target_properties(${target}-static PROPERTIES
        OUTPUT_NAME ${output_name}
        EXPORT_NAME ${target}-static)
    add_library(kel::${target}-static ALIAS ${target}-static)
    install(TARGETS ${target}-static EXPORT kel-util-static-targets
            ARCHIVE DESTINATION ${KEL_INSTALL_LIBDIR} COMPONENT development)
endfunction()

# Settings for tests, benchmarks and tools: warnings only (they may use exceptions through
# GoogleTest and the standard library).
function(kel_program_defaults target)
    target_compile_options(${target} PRIVATE ${KEL_WARNINGS})
    target_compile_definitions(${target} PRIVATE _GNU_SOURCE)
endfunction()

# A loadable module kel_NAME-1.so in the build's module directory, installed into the
# built-in module directory. It exports its entry symbol and nothing else: kel_dbd_NAME_driver
# for an SQL driver kel_dbd_NAME-1, kel_dbm_type_NAME for a DBM type kel_dbm_NAME-1.
function(kel_add_module target output_name)
    if(output_name MATCHES "^kel_dbd_([a-z0-9]+)-1$")
        set(entry kel_dbd_${CMAKE_MATCH_1}_driver)
    elseif(output_name MATCHES "^kel_dbm_([a-z0-9]+)-1$")
        set(entry kel_dbm_type_${CMAKE_MATCH_1})
    else()
        message(FATAL_ERROR "kel_add_module(${target}): ${output_name} is neither "
                            "kel_dbd_NAME-1 nor kel_dbm_NAME-1")
    endif()
    add_library(${target} MODULE ${ARGN})
    kel_library_defaults(${target} EXPORTS ${entry})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${output_name}
        LIBRARY_OUTPUT_DIRECTORY ${KEL_BUILD_MODULE_DIR})
    target_link_libraries(${target} PRIVATE kel-util kel)
    install(TARGETS ${target} LIBRARY DESTINATION ${KEL_INSTALL_LIBDIR}/${KEL_MODULE_SUBDIR}
            COMPONENT libraries)
    # Every module, for the tests that go through them all.
    set_property(GLOBAL APPEND PROPERTY KEL_MODULE_TARGETS ${target})
endfunction()
