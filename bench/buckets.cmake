# SPDX-License-Identifier: MIT
# Buckets and brigades against malloc, std::string and read(2) readers.
kel_add_bench(buckets_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/buckets_bench.cc)
