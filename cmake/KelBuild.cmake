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

# Settings for code of the libraries and modules: hidden symbols, no exceptions or RTTI.
function(kel_library_defaults target)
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

# Settings for tests, benchmarks and tools: warnings only (they may use exceptions through
# GoogleTest and the standard library).
function(kel_program_defaults target)
    target_compile_options(${target} PRIVATE ${KEL_WARNINGS})
    target_compile_definitions(${target} PRIVATE _GNU_SOURCE)
endfunction()

# A loadable module kel_NAME-1.so in the build's module directory, installed into the
# built-in module directory.
function(kel_add_module target output_name)
    add_library(${target} MODULE ${ARGN})
    kel_library_defaults(${target})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${output_name}
        LIBRARY_OUTPUT_DIRECTORY ${KEL_BUILD_MODULE_DIR})
    target_link_libraries(${target} PRIVATE kel-util kel)
    install(TARGETS ${target} LIBRARY DESTINATION ${KEL_INSTALL_LIBDIR}/${KEL_MODULE_SUBDIR})
    # Every module, for the tests that go through them all.
    set_property(GLOBAL APPEND PROPERTY KEL_MODULE_TARGETS ${target})
endfunction()
