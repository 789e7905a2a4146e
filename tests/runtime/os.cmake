# Tests of the files-and-system family of the runtime: files, pipes, search-path lists, memory
# maps, time, environment, modules, random bytes and locale names.
kel_add_test(file_io_test SOURCES file_io_test.cc RUNTIME_ONLY LABELS concurrency)
kel_add_test(pipe_test SOURCES pipe_test.cc RUNTIME_ONLY LABELS concurrency)
kel_add_test(filepath_test SOURCES filepath_test.cc RUNTIME_ONLY)
kel_add_test(mmap_test SOURCES mmap_test.cc RUNTIME_ONLY)
kel_add_test(time_test SOURCES time_test.cc RUNTIME_ONLY)
kel_add_test(env_test SOURCES env_test.cc RUNTIME_ONLY)
kel_add_test(random_test SOURCES random_test.cc RUNTIME_ONLY)
kel_add_test(locale_test SOURCES locale_test.cc RUNTIME_ONLY)

# Two tiny modules for the module tests: one that loads, and one whose reference to a missing
# function must make an immediate-binding load fail.
add_library(kel_test_dso_good MODULE dso_test_module.c)
add_library(kel_test_dso_unresolved MODULE dso_test_unresolved.c)
set_target_properties(kel_test_dso_good kel_test_dso_unresolved PROPERTIES
    PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/dso_modules)
kel_add_test(dso_test SOURCES dso_test.cc RUNTIME_ONLY LIBS ${CMAKE_DL_LIBS})
add_dependencies(dso_test kel_test_dso_good kel_test_dso_unresolved)
target_compile_definitions(dso_test PRIVATE
    KEL_TEST_DSO_GOOD="$<TARGET_FILE:kel_test_dso_good>"
    KEL_TEST_DSO_UNRESOLVED="$<TARGET_FILE:kel_test_dso_unresolved>")
