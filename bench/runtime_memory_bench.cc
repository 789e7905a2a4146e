// SPDX-License-Identifier: MIT
// Benchmarks of the runtime's memory and text family beside their C and C++ peers: pool
// allocation against malloc/free, hash tables against std::unordered_map, and kel_snprintf
// against snprintf. The shared main prints the ratio of our throughput to each peer's.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench_main.h"
#include "kel.h"

namespace {

// ---- Pool allocation ---------------------------------------------------------------------

// Object sizes from 16 to 128 bytes in a fixed, mixed order.
std::vector<size_t> object_sizes(size_t n) {
    std::vector<size_t> sizes(n);
    unsigned x = 12345;
    for (size_t &s : sizes) {
        x = x * 1103515245u + 12345u;
        s = 16 + (x >> 16) % 113;
    }
    return sizes;
}

void pool_alloc_kel(benchmark::State &state, int count) {
    const auto sizes = object_sizes(static_cast<size_t>(count));
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    for (auto _ : state) {
        for (size_t n : sizes) {
            auto *p = static_cast<char *>(kel_palloc(pool, n));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
        }
        kel_pool_clear(pool);
    }
    kel_pool_destroy(pool);
    state.SetItemsProcessed(state.iterations() * count);
}

void pool_alloc_malloc(benchmark::State &state, int count) {
    const auto sizes = object_sizes(static_cast<size_t>(count));
    std::vector<char *> ptrs(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto *p = static_cast<char *>(malloc(sizes[i]));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
            ptrs[i] = p;
        }
        for (char *p : ptrs) free(p);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// ---- Hash tables -------------------------------------------------------------------------

constexpr int kHashKeys = 100000;

const std::vector<std::string> &hash_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        k.reserve(kHashKeys);
        for (int i = 0; i < kHashKeys; ++i) k.push_back("session-" + std::to_string(i * 7919));
        return k;
    }();
    return keys;
}

void hash_set_kel(benchmark::State &state) {
    const auto &keys = hash_keys();
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    for (auto _ : state) {
        kel_hash_t *h = kel_hash_make(pool);
        for (const std::string &k : keys) kel_hash_set(h, k.c_str(), KEL_HASH_KEY_STRING, &k);
        benchmark::DoNotOptimize(kel_hash_count(h));
        kel_pool_clear(pool);
    }
    kel_pool_destroy(pool);
    state.SetItemsProcessed(state.iterations() * kHashKeys);
}

void hash_set_std(benchmark::State &state) {
    const auto &keys = hash_keys();
    for (auto _ : state) {
        std::unordered_map<std::string, const void *> h;
        for (const std::string &k : keys) h[k] = &k;
        benchmark::DoNotOptimize(h.size());
    }
    state.SetItemsProcessed(state.iterations() * kHashKeys);
}

void hash_get_kel(benchmark::State &state) {
    const auto &keys = hash_keys();
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    kel_hash_t *h = kel_hash_make(pool);
    for (const std::string &k : keys) kel_hash_set(h, k.c_str(), KEL_HASH_KEY_STRING, &k);
    for (auto _ : state) {
        for (const std::string &k : keys) {
            benchmark::DoNotOptimize(kel_hash_get(h, k.c_str(), KEL_HASH_KEY_STRING));
        }
    }
    kel_pool_destroy(pool);
    state.SetItemsProcessed(state.iterations() * kHashKeys);
}

void hash_get_std(benchmark::State &state) {
    const auto &keys = hash_keys();
    std::unordered_map<std::string, const void *> h;
    for (const std::string &k : keys) h[k] = &k;
    for (auto _ : state) {
        for (const std::string &k : keys) benchmark::DoNotOptimize(h.find(k));
    }
    state.SetItemsProcessed(state.iterations() * kHashKeys);
}

// ---- Formatting --------------------------------------------------------------------------

// One call of each kind with the same format and arguments for both sides.
struct FormatCase {
    const char *name;
    int (*kel)(char *, size_t);
    int (*libc)(char *, size_t);
};

#define FORMAT_CASE(label, ...)                                                   \
    FormatCase {                                                                  \
        label, [](char *b, size_t n) { return kel_snprintf(b, n, __VA_ARGS__); }, \
            [](char *b, size_t n) { return snprintf(b, n, __VA_ARGS__); }         \
    }

const FormatCase kFormatCases[] = {
    FORMAT_CASE("int", "%d", 123456789),
    FORMAT_CASE("ints", "%d %u %ld %lld", -42, 4000000000u, 1234567890123L, -9876543210LL),
    FORMAT_CASE("hex", "%08x %#lx %X", 0xbeefu, 0xdeadbeefcafeUL, 255u),
    FORMAT_CASE("string", "%s", "a short string of text"),
    FORMAT_CASE("padded", "[%-20s][%20s][%.5s]", "left", "right", "precision"),
    FORMAT_CASE("log-line", "%s - - \"%s %s\" %d %zu", "127.0.0.1", "GET", "/index.html", 200,
                size_t{5120}),
    FORMAT_CASE("double", "%.3f", 3.14159265),
    FORMAT_CASE("mixed", "%s=%d (%5.2f%%) %c %p", "load", 17, 42.125, '!', "p"),
};
#undef FORMAT_CASE

void format(benchmark::State &state, int (*fn)(char *, size_t)) {
    char buf[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(buf, sizeof buf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- Registration ---------------------------------------------------------------------

void register_all() {
    for (int n : {64, 1024, 16384}) {
        const std::string arg = std::string("/").append(std::to_string(n));
        benchmark::RegisterBenchmark(("BM_PoolAlloc/kel" + arg).c_str(), pool_alloc_kel, n);
        benchmark::RegisterBenchmark(("BM_PoolAlloc/malloc" + arg).c_str(), pool_alloc_malloc, n);
    }
    benchmark::RegisterBenchmark("BM_HashSet/kel/100000", hash_set_kel);
    benchmark::RegisterBenchmark("BM_HashSet/unordered_map/100000", hash_set_std);
    benchmark::RegisterBenchmark("BM_HashGet/kel/100000", hash_get_kel);
    benchmark::RegisterBenchmark("BM_HashGet/unordered_map/100000", hash_get_std);
    for (const FormatCase &c : kFormatCases) {
        benchmark::RegisterBenchmark((std::string("BM_Format/kel/") + c.name).c_str(), format,
                                     c.kel);
        benchmark::RegisterBenchmark((std::string("BM_Format/snprintf/") + c.name).c_str(), format,
                                     c.libc);
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    return kel::bench::run(argc, argv);
}
