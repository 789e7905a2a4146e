# SPDX-License-Identifier: MIT
# The CTest fixture "postgres": one throw-away PostgreSQL server for the whole run, started
# before the first test that names the fixture (kel_add_test(... FIXTURES postgres)) and
# stopped after the last. The tests read the server's connection text (one line of libpq
# connection text) from BUILD/tests/postgres/conninfo, BUILD being KEL_TEST_BUILD_DIR.
set(kel_pg_state ${PROJECT_BINARY_DIR}/tests/postgres)
add_test(NAME PostgresFixtureStart
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/postgres_fixture.sh start ${kel_pg_state})
add_test(NAME PostgresFixtureStop
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/postgres_fixture.sh stop ${kel_pg_state})
set_tests_properties(PostgresFixtureStart PROPERTIES FIXTURES_SETUP postgres TIMEOUT 120
                     LABELS postgres)
set_tests_properties(PostgresFixtureStop PROPERTIES FIXTURES_CLEANUP postgres TIMEOUT 120
                     LABELS postgres)

# The CTest fixture "postgres_restart": a server of its own for the tests that restart or stop
# it, which would cut off every other test's connections on the shared one. Its connection
# text is in BUILD/tests/postgres_restart/conninfo; the tests drive it with the script's
# restart, halt and resume.
set(kel_pg_restart_state ${PROJECT_BINARY_DIR}/tests/postgres_restart)
add_test(NAME PostgresRestartFixtureStart
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/postgres_fixture.sh start ${kel_pg_restart_state})
add_test(NAME PostgresRestartFixtureStop
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/postgres_fixture.sh stop ${kel_pg_restart_state})
set_tests_properties(PostgresRestartFixtureStart PROPERTIES FIXTURES_SETUP postgres_restart
                     TIMEOUT 120 LABELS postgres)
set_tests_properties(PostgresRestartFixtureStop PROPERTIES FIXTURES_CLEANUP postgres_restart
                     TIMEOUT 120 LABELS postgres)
