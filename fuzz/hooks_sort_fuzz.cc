// SPDX-License-Identifier: MIT
// Fuzzes hook sorting over arbitrary lists: order numbers, module names (some shared, some
// named by nobody) and predecessor and successor constraints, cycles included. Every sort must
// end with a permutation of the list; when the constraints have no cycle the result must equal
// a plain rendering of the sorting rules, and so honour every constraint.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "kel_hooks.h"

namespace {

constexpr int kNames = 12;
constexpr const char *kModule[kNames + 1] = {"a", "b", "c", "d", "e", "f",     "g",
                                             "h", "i", "j", "k", "l", "nobody"};
constexpr int kMaxEntries = 48;
constexpr int kMaxNames = 4;

// Callers may keep records larger than the entry; the sort copies them whole.
struct Record {
    kel_hook_entry entry;
    int id;
};

// The constraints as the sort resolves them: node k is the k-th entry by (stable) order, and
// edges hold (before, after) node pairs in the order the rules meet them.
struct Resolved {
    std::vector<int> node;
    std::vector<std::pair<int, int>> edges;

    explicit Resolved(const std::vector<Record> &recs) : node(recs.size()) {
        const int n = static_cast<int>(recs.size());
        for (int i = 0; i < n; ++i) node[i] = i;
        std::stable_sort(node.begin(), node.end(),
                         [&](int a, int b) { return recs[a].entry.order < recs[b].entry.order; });
        auto first_named = [&](const char *name) {
            for (int k = 0; k < n; ++k)
                if (strcmp(recs[node[k]].entry.module_name, name) == 0) return k;
            return -1;
        };
        for (int k = 0; k < n; ++k) {
            const kel_hook_entry &e = recs[node[k]].entry;
            for (const char *const *p = e.predecessors; p && *p; ++p)
                if (int j = first_named(*p); j >= 0) edges.emplace_back(j, k);
            for (const char *const *s = e.successors; s && *s; ++s)
                if (int m = first_named(*s); m >= 0) edges.emplace_back(k, m);
        }
    }
};

// The sorting rules, followed literally: a walk from the lowest node not yet out follows the
// first pending predecessor. Only for lists without cycles, where the walk always ends.
std::vector<int> reference(const std::vector<Record> &recs) {
    const Resolved r(recs);
    const int n = static_cast<int>(recs.size());
    std::vector<std::vector<int>> preds(n);  // slots; -1 once cleared
    for (const auto &[before, after] : r.edges)
        if (std::find(preds[after].begin(), preds[after].end(), before) == preds[after].end())
            preds[after].push_back(before);
    std::vector<bool> out(n, false);
    std::vector<int> result;
    for (int round = 0; round < n; ++round) {
        int cur = 0;
        for (;;) {
            if (out[cur]) {
                ++cur;
                continue;
            }
            auto it =
                std::find_if(preds[cur].begin(), preds[cur].end(), [](int v) { return v >= 0; });
            if (it == preds[cur].end()) break;
            cur = *it;
        }
        out[cur] = true;
        result.push_back(recs[r.node[cur]].id);
        for (auto &slots : preds) {
            auto it = std::find(slots.begin(), slots.end(), cur);
            if (it != slots.end()) *it = -1;
        }
    }
    return result;
}

// Whether the constraints contain a cycle.
bool has_cycle(const std::vector<Record> &recs) {
    const Resolved r(recs);
    const int n = static_cast<int>(recs.size());
    std::vector<std::vector<int>> after(n);
    for (const auto &[before, then] : r.edges) after[before].push_back(then);
    std::vector<int> state(n, 0);  // 0 unseen, 1 on the path, 2 done
    auto visit = [&](auto &&self, int k) -> bool {
        state[k] = 1;
        for (int m : after[k])
            if (state[m] == 1 || (state[m] == 0 && self(self, m))) return true;
        state[k] = 2;
        return false;
    };
    for (int k = 0; k < n; ++k)
        if (state[k] == 0 && visit(visit, k)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    kel_pool_t *pool = nullptr;
    if (kel_pool_create(&pool, nullptr) != KEL_SUCCESS) abort();
    kel_hook_global_pool = pool;

    const int n = in.ConsumeIntegralInRange(0, kMaxEntries);
    std::vector<std::vector<const char *>> lists;
    lists.reserve(2 * n);
    std::vector<Record> recs;
    for (int i = 0; i < n; ++i) {
        Record r{};
        r.id = i;
        r.entry.order = in.ConsumeIntegral<int8_t>();
        r.entry.module_name = kModule[in.ConsumeIntegralInRange(0, kNames - 1)];
        for (const char *const **field : {&r.entry.predecessors, &r.entry.successors}) {
            const int count = in.ConsumeIntegralInRange(0, kMaxNames + 1);  // the top: no list
            if (count > kMaxNames) continue;
            auto &names = lists.emplace_back();
            for (int k = 0; k < count; ++k)
                names.push_back(kModule[in.ConsumeIntegralInRange(0, kNames)]);
            names.push_back(nullptr);
            *field = names.data();
        }
        recs.push_back(r);
    }
    kel_array_t *list = kel_array_make(pool, n, sizeof(Record));
    for (const Record &r : recs) *static_cast<Record *>(kel_array_push(list)) = r;
    kel_hook_sort_register("fuzz", &list);
    kel_hook_sort_all();

    if (!list || list->nelts != n) abort();
    std::vector<int> got;
    std::vector<bool> seen(n, false);
    for (int i = 0; i < n; ++i) {
        const Record &r = KEL_ARRAY_IDX(list, i, Record);
        if (r.id < 0 || r.id >= n || seen[r.id]) abort();
        const kel_hook_entry &e = recs[r.id].entry;
        if (r.entry.func != e.func || r.entry.module_name != e.module_name ||
            r.entry.predecessors != e.predecessors || r.entry.successors != e.successors ||
            r.entry.order != e.order)
            abort();
        seen[r.id] = true;
        got.push_back(r.id);
    }
    if (!has_cycle(recs) && got != reference(recs)) abort();

    kel_hook_deregister_all();
    kel_hook_global_pool = nullptr;
    kel_pool_destroy(pool);
    return 0;
}
