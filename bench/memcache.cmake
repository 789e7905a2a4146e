# SPDX-License-Identifier: MIT
# The memcache client beside libmemcached, against memcached servers the program starts.
find_library(KEL_LIBMEMCACHED memcached REQUIRED)
find_library(KEL_LIBMEMCACHEDUTIL memcachedutil REQUIRED)
kel_add_bench(memcache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/memcache_bench.cc
              LIBS ${KEL_LIBMEMCACHEDUTIL} ${KEL_LIBMEMCACHED} ${CMAKE_DL_LIBS})
