# Sockets, poll sets, threads, locks and atomics of the base runtime, one program per source
# file. Each runs threads or processes against the code under test, so all carry the
# concurrency label for the ThreadSanitizer run.
foreach(family network_io poll thread_proc thread_mutex thread_rwlock thread_cond proc_mutex atomic)
    kel_add_test(runtime_${family}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${family}_test.cc
                 RUNTIME_ONLY LABELS concurrency)
endforeach()
