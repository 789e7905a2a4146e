# SPDX-License-Identifier: MIT
# The memcached fixture: three servers on free loopback ports for every test that names
# FIXTURES memcached, started before the first of them and stopped after the last.
add_executable(memcached_fixture ${CMAKE_CURRENT_LIST_DIR}/memcached_fixture.cc)
kel_program_defaults(memcached_fixture)
set_target_properties(memcached_fixture PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
set(KEL_MEMCACHED_SERVERS ${PROJECT_BINARY_DIR}/tests/memcached.servers)
add_test(NAME memcached_start
         COMMAND memcached_fixture start ${KEL_MEMCACHED_SERVERS})
add_test(NAME memcached_stop
         COMMAND memcached_fixture stop ${KEL_MEMCACHED_SERVERS})
set_tests_properties(memcached_start PROPERTIES FIXTURES_SETUP memcached TIMEOUT 60)
set_tests_properties(memcached_stop PROPERTIES FIXTURES_CLEANUP memcached TIMEOUT 60)
