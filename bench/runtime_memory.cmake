# SPDX-License-Identifier: MIT
# The runtime's memory and text family against malloc/free, std::unordered_map and snprintf.
kel_add_bench(runtime_memory_bench SOURCES runtime_memory_bench.cc)
