# SPDX-License-Identifier: MIT
# Debian packages with CPack (make package), one per install component:
#   libkel-util1     libraries    the shared libraries and the driver modules
#   libkel-util-dev  development  headers, pkg-config files, the CMake package, the static
#                                 libraries, documentation and examples
#   kel-util-tools   tools        the kel program, its manual and its bash completion
# Each carries the licence as /usr/share/doc/PACKAGE/copyright. The packages hold the
# configured prefix (make package configures /usr, so the libraries go to Debian's multiarch
# directory); dpkg-shlibdeps finds what they need of the system, and the dev and tools
# packages need the libraries package of exactly their own version.
set(KEL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages (VERSION-REVISION)")
set(KEL_PACKAGE_MAINTAINER "The kel-util authors <kel-util-authors@invalid>"
    CACHE STRING "Maintainer field of the packages")

set(kel_lib_package libkel-util${PROJECT_VERSION_MAJOR})
set(kel_dev_package libkel-util-dev)
set(kel_tools_package kel-util-tools)
set(kel_package_version ${PROJECT_VERSION}-${KEL_PACKAGE_RELEASE})

# The copyright file of each package: the licence, installed only when the package's
# component is installed on its own (as CPack does), not by a plain install.
set(kel_copyright ${PROJECT_BINARY_DIR}/debian-copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kel_license_text)
file(WRITE ${kel_copyright}
     "kel-util ${PROJECT_VERSION}, packaged from its own sources.\n\n"
     "Copyright: The kel-util authors\n"
     "License: MIT (Debian's short name: Expat)\n\n"
     "${kel_license_text}")
foreach(entry "libraries;${kel_lib_package}" "development;${kel_dev_package}"
              "tools;${kel_tools_package}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    install(FILES ${kel_copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kel-util)
set(CPACK_PACKAGE_VENDOR "The kel-util authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL libraries development tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KEL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file of the libraries package: programs built on it need at least its version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# kel and the modules need the libraries of this very build, which no installed package
# holds yet: dpkg-shlibdeps finds them here and leaves them to the Depends below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME ${kel_lib_package})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${kel_dev_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${kel_lib_package} (= ${kel_package_version})")
# What a static link (pkg-config --static) needs beyond the C library's own archives.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "libexpat1-dev, libcrypt-dev, pkg-config")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${kel_tools_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${kel_lib_package} (= ${kel_package_version})")

# Descriptions: the first line is the summary; lines stay within 80 columns.
set(kel_drivers "SQLite")
if(KEL_WITH_PGSQL)
    string(APPEND kel_drivers ", PostgreSQL")
endif()
if(KEL_WITH_GDBM)
    string(APPEND kel_drivers ", gdbm")
endif()
set(kel_about
"kel-util offers buckets and brigades, SDBM files and a DBM front end, an SQL
front end with portable prepared statements, a memcache client, an XML parser
and writer, URIs, dates, character-set translation, hooks, queues and thread
pools, a shared-memory allocator, digests, password hashing and UUIDs, with a
plain C ABI, on a base runtime of its own, libkel.
.")
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION
"utility library for server programs, with a plain C ABI
${kel_about}
This package holds the shared libraries libkel-1 and libkel-util-1 and the
driver modules (${kel_drivers}).")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"utility library for server programs - development files
${kel_about}
This package holds the headers, the pkg-config files kel-1 and kel-util-1, the
CMake package kel-util, the static libraries, the documentation and the
examples.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"utility library for server programs - the kel program
${kel_about}
kel puts the library's everyday jobs on the command line: key/value files,
password files, digests, Base64, character sets, UUIDs, URIs, dates, XML, SQL
and memcache.")

include(CPack)
