# SPDX-License-Identifier: MIT
# The SDBM engine beside gdbm and LMDB.
find_library(GDBM_LIBRARY gdbm REQUIRED)
find_library(LMDB_LIBRARY lmdb REQUIRED)
kel_add_bench(dbm_bench SOURCES dbm_bench.cc LIBS ${GDBM_LIBRARY} ${LMDB_LIBRARY})
