# SPDX-License-Identifier: MIT
# The XML parser and writer beside Expat alone and libxml2.
find_package(EXPAT REQUIRED)
find_package(LibXml2 REQUIRED)
kel_add_bench(xml_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml_bench.cc
              LIBS EXPAT::EXPAT LibXml2::LibXml2)
