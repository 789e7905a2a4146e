# The thread pool; its tests run threads against each other.
kel_add_test(kel_thread_pool_test SOURCES kel_thread_pool_test.cc LABELS concurrency)
