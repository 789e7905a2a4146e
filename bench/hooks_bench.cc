// SPDX-License-Identifier: MIT
// Sorting a hook of 1000 entries with random order numbers and random predecessor and
// successor names (cycles included), beside a reference on the standard library: a stable
// sort by order and a topological pass taking the lowest-ordered ready entry, which drops the
// entries of cycles at the end instead of breaking them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kel_hooks.h"

namespace {

// Builds a fixed set of entries and times two ways of sorting it. Both benchmarks construct their
// Hook from the same seed, so they work on identical orders and names. The entries handed to the
// library hold bare pointers into the Hook's strings and vectors, so it must outlive them. The
// first benchmark times only the library's sort call; the second times its whole sort, allocations
// included.
struct Hook {
    std::vector<std::string> names;
    std::vector<std::vector<const char *>> pre, succ;  // null-terminated
    std::vector<int> order;

    explicit Hook(int n) : names(n), pre(n), succ(n), order(n) {
        std::mt19937 rng(2024);
        // All names are set before the next loop takes c_str() pointers to random ones; assigning
        // a name later could leave such a pointer dangling.
        for (int i = 0; i < n; ++i) names[i] = "mod" + std::to_string(i);
        for (int i = 0; i < n; ++i) {
            // Orders run from 0 to 99, so with 1000 entries many tie.
            order[i] = static_cast<int>(rng() % 100);
            for (int k = static_cast<int>(rng() % 3); k > 0; --k)
                pre[i].push_back(names[rng() % n].c_str());
            if (rng() % 2) succ[i].push_back(names[rng() % n].c_str());
            pre[i].push_back(nullptr);
            succ[i].push_back(nullptr);
        }
    }
};

void BM_HookSort_kel(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const Hook hook(n);
    kel_pool_t *keep = nullptr, *scratch = nullptr;
    kel_pool_create(&keep, nullptr);
    kel_pool_create(&scratch, nullptr);
    kel_array_t *original = kel_array_make(keep, n, sizeof(kel_hook_entry));
    for (int i = 0; i < n; ++i)
        *static_cast<kel_hook_entry *>(kel_array_push(original)) = {
            nullptr, hook.names[i].c_str(), hook.pre[i].data(), hook.succ[i].data(), hook.order[i]};
    kel_array_t *list = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        // The old registration goes before scratch, the global pool of the previous round, is
        // cleared. The array behind original lives in keep, which no round clears.
        kel_hook_deregister_all();
        kel_pool_clear(scratch);
        kel_hook_global_pool = scratch;
        list = original;
        kel_hook_sort_register("bench", &list);
        state.ResumeTiming();
        kel_hook_sort_all();
        benchmark::DoNotOptimize(list);
    }
    kel_hook_deregister_all();
    kel_hook_global_pool = nullptr;
    kel_pool_destroy(scratch);
    kel_pool_destroy(keep);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_HookSort_stl(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const Hook hook(n);
    for (auto _ : state) {
        std::vector<int> by_order(n);
        for (int i = 0; i < n; ++i) by_order[i] = i;
        std::stable_sort(by_order.begin(), by_order.end(),
                         [&](int a, int b) { return hook.order[a] < hook.order[b]; });
        std::unordered_map<std::string_view, int> first;
        // Maps a name to its position in by_order, not to its entry index.
        for (int k = n - 1; k >= 0; --k) first[hook.names[by_order[k]]] = k;
        std::vector<std::vector<int>> after(n);
        std::vector<int> pending(n, 0);
        // A name listed twice adds two edges and raises pending twice, so the count still reaches
        // zero. An entry naming itself never becomes ready.
        auto edge = [&](int before, int then) {
            after[before].push_back(then);
            ++pending[then];
        };
        for (int k = 0; k < n; ++k) {
            const int e = by_order[k];
            for (const char *const *p = hook.pre[e].data(); *p; ++p)
                if (auto it = first.find(*p); it != first.end()) edge(it->second, k);
            for (const char *const *s = hook.succ[e].data(); *s; ++s)
                if (auto it = first.find(*s); it != first.end()) edge(k, it->second);
        }
        // std::greater puts the smallest position on top, meaning the lowest order and, among
        // ties, the lowest index.
        std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
        for (int k = 0; k < n; ++k)
            if (pending[k] == 0) ready.push(k);
        std::vector<int> out;
        out.reserve(n);
        // If position 0 must follow 2, ready starts with 1 and 2, and the positions come out as 1,
        // 2, 0.
        while (!ready.empty()) {
            const int k = ready.top();
            ready.pop();
            out.push_back(by_order[k]);
            for (int m : after[k])
                if (--pending[m] == 0) ready.push(m);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_HookSort_kel)->Name("BM_HookSort/kel")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HookSort_stl)->Name("BM_HookSort/stl")->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
