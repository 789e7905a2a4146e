# Tests of the runtime's memory and text family: pools and the block allocator, text helpers,
# the formatter, arrays and hash tables.
kel_add_test(runtime_pools_test SOURCES pools_test.cc RUNTIME_ONLY)
# The same file again with only its threaded tests, for the ThreadSanitizer run.
kel_add_test(runtime_pools_threads_test SOURCES pools_test.cc RUNTIME_ONLY LABELS concurrency)
target_compile_definitions(runtime_pools_threads_test PRIVATE KEL_TEST_THREADS)
kel_add_test(runtime_strings_test SOURCES strings_test.cc RUNTIME_ONLY)
kel_add_test(runtime_tables_test SOURCES tables_test.cc RUNTIME_ONLY)
kel_add_test(runtime_hash_test SOURCES hash_test.cc RUNTIME_ONLY)
kel_add_test(runtime_formatter_test SOURCES formatter_test.cc RUNTIME_ONLY)
