# SPDX-License-Identifier: MIT
# The C++ interface beside the C calls it wraps: a memcache get, a prepared SQL select of one
# row, MD5 of 64 bytes and brigade writes of 16 bytes.
kel_add_bench(cxx_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cxx_bench.cc)
add_dependencies(cxx_bench kel_dbd_sqlite3)
