# The module loader: search order, loading once, symbols missing from a module, and the version.
# The tests copy one small driver module into search-path layouts of their own.
add_library(kex_test_driver MODULE kex_dso_modules/kex_test_driver.c)
set_target_properties(kex_test_driver PROPERTIES
    PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/kex_dso_modules)
kel_add_test(kex_dso_test SOURCES kex_dso_test.cc LIBS ${CMAKE_DL_LIBS} LABELS concurrency)
add_dependencies(kex_dso_test kex_test_driver)
target_compile_definitions(kex_dso_test PRIVATE
    KEX_TEST_DRIVER="$<TARGET_FILE:kex_test_driver>"
    KEX_TEST_MODULE_DIR="${KEL_MODULE_DIR}")
