# SPDX-License-Identifier: MIT
# Installation: pkg-config files and the CMake package (the headers are listed in
# include/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kel-1.pc.in ${PROJECT_BINARY_DIR}/kel-1.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kel-util-1.pc.in ${PROJECT_BINARY_DIR}/kel-util-1.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kel-1.pc ${PROJECT_BINARY_DIR}/kel-util-1.pc
        DESTINATION ${KEL_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT kel-util-targets NAMESPACE kel::
        DESTINATION ${KEL_INSTALL_LIBDIR}/cmake/kel-util)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kel-util-config.cmake.in
    ${PROJECT_BINARY_DIR}/kel-util-config.cmake
    INSTALL_DESTINATION ${KEL_INSTALL_LIBDIR}/cmake/kel-util)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kel-util-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kel-util-config.cmake
              ${PROJECT_BINARY_DIR}/kel-util-config-version.cmake
        DESTINATION ${KEL_INSTALL_LIBDIR}/cmake/kel-util)
# The built-in module directory exists even before any module is installed into it.
install(DIRECTORY DESTINATION ${KEL_INSTALL_LIBDIR}/${KEL_MODULE_SUBDIR})

# The examples, with the Makefiles that build them against the installed library, in
# PREFIX/share/doc/kel-util/examples.
include(${PROJECT_SOURCE_DIR}/examples/c/examples.cmake)
list(TRANSFORM KEL_C_EXAMPLES PREPEND ${PROJECT_SOURCE_DIR}/examples/c/ OUTPUT_VARIABLE
     kel_c_example_files)
list(TRANSFORM kel_c_example_files APPEND .c)
install(FILES ${PROJECT_SOURCE_DIR}/examples/Makefile DESTINATION ${KEL_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/c/Makefile ${kel_c_example_files}
        DESTINATION ${KEL_INSTALL_DOCDIR}/examples/c)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/c/data DESTINATION ${KEL_INSTALL_DOCDIR}/examples/c)

# The manual pages, kel(1) written by the program from its commands' help texts and
# kel-util(7), and kel's bash completion.
set(KEL_INSTALL_MANDIR share/man)
set(KEL_INSTALL_COMPLETIONDIR share/bash-completion/completions)
configure_file(${PROJECT_SOURCE_DIR}/docs/man/kel-util.7.in ${PROJECT_BINARY_DIR}/docs/man/kel-util.7
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/docs/man/kel-util.7 DESTINATION ${KEL_INSTALL_MANDIR}/man7)
if(TARGET kel-cli)
    install(FILES ${KEL_MANUAL_PAGE} DESTINATION ${KEL_INSTALL_MANDIR}/man1)
    install(FILES ${KEL_BASH_COMPLETION} DESTINATION ${KEL_INSTALL_COMPLETIONDIR} RENAME kel)
endif()
