# SPDX-License-Identifier: MIT
# Hooks, the queue, the thread pool and the shared-memory allocator beside their peers, in one
# program that prints the throughput ratios at the end.
kel_add_bench(concurrency_bench
    SOURCES concurrency_bench.cc hooks_bench.cc concurrency_queue_bench.cc
            concurrency_thread_pool_bench.cc
            rmm_bench.cc)
# Boost 1.74's offset pointers come out wrong from g++ 12 at -O3 (its best-fit tree crashes on
# the first allocation); the peer side is built at -O2, with its allocation calls kept out of
# line, where it runs. Our allocator is in the library and keeps the library's flags.
set_source_files_properties(rmm_bench.cc PROPERTIES COMPILE_OPTIONS -O2)
