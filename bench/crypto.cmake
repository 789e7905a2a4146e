# SPDX-License-Identifier: MIT
# Digests, MD5-crypt and identifiers beside OpenSSL's EVP digests, libxcrypt's "$1$" and libuuid.
find_package(OpenSSL REQUIRED)
kel_add_bench(crypto_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cc
              LIBS OpenSSL::Crypto uuid crypt)
