// SPDX-License-Identifier: MIT
// The benchmark program of the hooks, the queue, the thread pool and the shared-memory
// allocator, each beside its peer (their benchmarks are in the files this program is built
// from); the shared main prints the ratios at the end.
#include "bench_main.h"

KEL_BENCH_MAIN()
