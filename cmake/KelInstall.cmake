# SPDX-License-Identifier: MIT
# Installation: pkg-config files and the CMake package (the headers are listed in
# include/CMakeLists.txt, the libraries' rules are kel_library_files' in KelBuild.cmake).
# Components: libraries, development, tools (see the top-level CMakeLists.txt).
include(CMakePackageConfigHelpers)

# kel_pc_dir(VAR DIR): the pkg-config value of the install directory DIR, below ${prefix}
# unless DIR is absolute.
function(kel_pc_dir var dir)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    else()
        set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# A relocatable pkg-config file finds the prefix from its own folder, PREFIX/LIBDIR/pkgconfig:
# one ".." for each part of LIBDIR/pkgconfig, so the flags are right after
# `cmake --install --prefix P` and after the prefix is moved.
if(KEL_PKGCONFIG_RELOCATABLE AND NOT IS_ABSOLUTE "${KEL_INSTALL_LIBDIR}")
    set(KEL_PC_PREFIX "\${pcfiledir}")
    string(REPLACE "/" ";" kel_pc_parts "${KEL_INSTALL_LIBDIR}/pkgconfig")
    foreach(part IN LISTS kel_pc_parts)
        if(part STREQUAL "..")
            message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR ${KEL_INSTALL_LIBDIR} leaves the prefix")
        elseif(NOT part STREQUAL "" AND NOT part STREQUAL ".")
            string(APPEND KEL_PC_PREFIX "/..")
        endif()
    endforeach()
else()
    set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
kel_pc_dir(KEL_PC_LIBDIR "${KEL_INSTALL_LIBDIR}")
kel_pc_dir(KEL_PC_INCLUDEDIR "${KEL_INSTALL_INCLUDEDIR}")
foreach(lib kel kel-util)
    get_target_property(static_libs ${lib} KEL_STATIC_LIBS)
    list(TRANSFORM static_libs PREPEND "-l")
    list(JOIN static_libs " " KEL_PC_LIBS_PRIVATE_${lib})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kel-1.pc.in ${PROJECT_BINARY_DIR}/kel-1.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kel-util-1.pc.in ${PROJECT_BINARY_DIR}/kel-util-1.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kel-1.pc ${PROJECT_BINARY_DIR}/kel-util-1.pc
        DESTINATION ${KEL_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(KEL_CMAKE_DIR ${KEL_INSTALL_LIBDIR}/cmake/kel-util)
install(EXPORT kel-util-targets NAMESPACE kel:: DESTINATION ${KEL_CMAKE_DIR}
        COMPONENT development)
if(KEL_BUILD_STATIC)
    install(EXPORT kel-util-static-targets NAMESPACE kel:: DESTINATION ${KEL_CMAKE_DIR}
            COMPONENT development)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kel-util-config.cmake.in
    ${PROJECT_BINARY_DIR}/kel-util-config.cmake
    INSTALL_DESTINATION ${KEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kel-util-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kel-util-config.cmake
              ${PROJECT_BINARY_DIR}/kel-util-config-version.cmake
        DESTINATION ${KEL_CMAKE_DIR} COMPONENT development)
# The built-in module directory exists even before any module is installed into it.
install(DIRECTORY DESTINATION ${KEL_INSTALL_LIBDIR}/${KEL_MODULE_SUBDIR} COMPONENT libraries)
# The licence, beside the documentation.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${KEL_INSTALL_DOCDIR}
        COMPONENT development)

# The examples, with the Makefiles that build them against the installed library, in
# PREFIX/share/doc/kel-util/examples.
include(${PROJECT_SOURCE_DIR}/examples/c/examples.cmake)
list(TRANSFORM KEL_C_EXAMPLES PREPEND ${PROJECT_SOURCE_DIR}/examples/c/ OUTPUT_VARIABLE
     kel_c_example_files)
list(TRANSFORM kel_c_example_files APPEND .c)
install(FILES ${PROJECT_SOURCE_DIR}/examples/Makefile DESTINATION ${KEL_INSTALL_DOCDIR}/examples
        COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/examples/c/Makefile ${kel_c_example_files}
        DESTINATION ${KEL_INSTALL_DOCDIR}/examples/c COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/c/data DESTINATION ${KEL_INSTALL_DOCDIR}/examples/c
        COMPONENT development)
include(${PROJECT_SOURCE_DIR}/examples/cxx/examples.cmake)
list(TRANSFORM KEL_CXX_EXAMPLE_FILES PREPEND ${PROJECT_SOURCE_DIR}/examples/cxx/ OUTPUT_VARIABLE
     kel_cxx_example_files)
install(FILES ${kel_cxx_example_files} DESTINATION ${KEL_INSTALL_DOCDIR}/examples/cxx
        COMPONENT development)

# The manual pages, kel(1) written by the program from its commands' help texts and
# kel-util(7), and kel's bash completion, all with the tools package.
set(KEL_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR})
set(KEL_INSTALL_COMPLETIONDIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
configure_file(${PROJECT_SOURCE_DIR}/docs/man/kel-util.7.in ${PROJECT_BINARY_DIR}/docs/man/kel-util.7
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/docs/man/kel-util.7 DESTINATION ${KEL_INSTALL_MANDIR}/man7
        COMPONENT tools)
if(TARGET kel-cli)
    install(FILES ${KEL_MANUAL_PAGE} DESTINATION ${KEL_INSTALL_MANDIR}/man1 COMPONENT tools)
    install(FILES ${KEL_BASH_COMPLETION} DESTINATION ${KEL_INSTALL_COMPLETIONDIR} RENAME kel
            COMPONENT tools)
endif()
