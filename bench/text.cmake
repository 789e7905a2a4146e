# SPDX-License-Identifier: MIT
# The text utilities beside their peers: uriparser, strptime + timegm, iconv,
# std::boyer_moore_horspool_searcher and memmem, OpenSSL's Base64 blocks.
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
kel_add_bench(text_bench
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_bench.cc
                      ${CMAKE_CURRENT_LIST_DIR}/text_strmatch_bench.cc
              LIBS OpenSSL::Crypto PkgConfig::URIPARSER)
