# SPDX-License-Identifier: MIT
# The SQL drivers beside the sqlite3 C API and libpq: prepared inserts and point selects. The
# PostgreSQL rows start a server with the test fixture's script.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(BENCH_LIBPQ REQUIRED IMPORTED_TARGET libpq)
kel_add_bench(dbd_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbd_bench.cc
              LIBS PkgConfig::BENCH_SQLITE3 PkgConfig::BENCH_LIBPQ)
target_compile_definitions(dbd_bench PRIVATE
    KEL_PG_FIXTURE="${PROJECT_SOURCE_DIR}/tests/support/postgres_fixture.sh"
    KEL_PG_STATE="${PROJECT_BINARY_DIR}/bench/postgres")
add_dependencies(dbd_bench kel_dbd_sqlite3 kel_dbd_pgsql)
