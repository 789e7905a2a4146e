// SPDX-License-Identifier: MIT
// The process-wide registry of hook lists and the sort that orders each list by its entries'
// order numbers and named predecessors and successors.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "scoped_internal.h"
#include "kel_hooks_internal.h"
#include "kel_hash.h"
#include "kel_hooks.h"

extern "C" {
KEL_EXPORT constinit kel_pool_t *kel_hook_global_pool = nullptr;
KEL_EXPORT constinit int kel_hook_debug_enabled = 0;
KEL_EXPORT constinit const char *kel_hook_debug_current = nullptr;
KEL_EXPORT constinit const char *kel_current_hooking_module = nullptr;
KEL_EXPORT constinit intptr_t kel_debug_module_hooks = 0;
KEL_EXPORT constinit kel_pool_t *kel_global_hook_pool = nullptr;
}

namespace kel::hooks {
namespace {

struct SortRegistration {
    const char *name;
    kel_array_t **list;
};

// The registry, in kel_hook_global_pool; null until first use and after deregistration.
constinit kel_array_t *registry = nullptr;

// Forgets the registry when the pool it lives in goes, unless it was replaced meanwhile.
kel_status_t forget_registry(void *data) noexcept {
    if (registry == data) registry = nullptr;
    return KEL_SUCCESS;
}

kel_array_t *registry_get() noexcept {
    if (!registry && kel_hook_global_pool) {
        registry = kel_array_make(kel_hook_global_pool, 1, sizeof(SortRegistration));
        if (registry)
            kel_pool_cleanup_register(kel_hook_global_pool, registry, forget_registry,
                                      kel_pool_cleanup_null);
    }
    return registry;
}

const char *shown(const char *name) noexcept {
    return name ? name : "(null)";
}

// One node per entry, in the order-number order. preds holds the nodes that must come first,
// in the order the constraints were met; a slot is cleared when its node is output (or its
// constraint dropped). succs lists the nodes that hold this one, with the slot it sits in, so
// that outputting a node touches only the slots that name it.
struct Node;
struct Dependant {
    Node *node;
    int slot;
};
struct Node {
    const kel_hook_entry *entry;
    Node **preds;
    int preds_used;  // slots filled so far while building
    int first;       // no filled slot lies below this one
    int pending;     // filled slots
    Dependant *succs;
    int succs_used;
    unsigned search;  // the last search that passed through this node
    bool out;
};

struct Edge {
    Node *before;
    Node *after;
};

class Sorter {
  public:
    Sorter(kel_pool_t *scratch, const char *hook, kel_array_t *list) noexcept
        : scratch_(scratch), hook_(hook), list_(list), n_(list->nelts) {}

    // The sorted copy in kel_hook_global_pool, or null when memory ran out.
    kel_array_t *run() noexcept {
        if (!build_nodes() || !build_edges()) return nullptr;
        Node *next = nodes_;
        for (int k = 0; k < n_; ++k) {
            while (next->out) ++next;
            Node *chosen = search_from(next);
            chosen->out = true;
            order_[k] = chosen;
            for (int i = 0; i < chosen->succs_used; ++i) {
                Dependant &d = chosen->succs[i];
                if (d.node->preds[d.slot] == chosen) {
                    d.node->preds[d.slot] = nullptr;
                    --d.node->pending;
                }
            }
        }
        kel_array_t *sorted = kel_array_make(kel_hook_global_pool, n_, list_->elt_size);
        if (!sorted) return nullptr;
        for (int k = 0; k < n_; ++k) {
            void *slot = kel_array_push(sorted);
            if (!slot) return nullptr;
            memcpy(slot, order_[k]->entry, list_->elt_size);
        }
        if (kel_hook_debug_enabled) {
            printf("Sorting %s:", shown(hook_));
            for (int k = 0; k < n_; ++k) printf(" %s", shown(order_[k]->entry->module_name));
            fputc('\n', stdout);
        }
        return sorted;
    }

  private:
    template <typename T>
    T *alloc(kel_size_t count) noexcept {
        return static_cast<T *>(kel_pcalloc(scratch_, sizeof(T) * (count ? count : 1)));
    }

    const kel_hook_entry *entry_at(int i) const noexcept {
        return reinterpret_cast<const kel_hook_entry *>(list_->elts + static_cast<kel_size_t>(i) *
                                                                          list_->elt_size);
    }

    // Nodes in ascending order number; equal numbers keep the order of addition.
    bool build_nodes() noexcept {
        int *perm = alloc<int>(n_);
        nodes_ = alloc<Node>(n_);
        order_ = alloc<Node *>(n_);
        if (!perm || !nodes_ || !order_) return false;
        for (int i = 0; i < n_; ++i) perm[i] = i;
        std::stable_sort(perm, perm + n_,
                         [this](int a, int b) { return entry_at(a)->order < entry_at(b)->order; });
        for (int i = 0; i < n_; ++i) nodes_[i].entry = entry_at(perm[i]);
        return true;
    }

    // The first node, in sorted order, whose module carries name; null when none does.
    Node *find(kel_hash_t *first_of, const char *name) const noexcept {
        return name ? static_cast<Node *>(kel_hash_get(first_of, name, KEL_HASH_KEY_STRING))
                    : nullptr;
    }

    static bool holds(const Node *n, const Node *p) noexcept {
        return std::find(n->preds, n->preds + n->preds_used, p) != n->preds + n->preds_used;
    }

    // Resolves every constraint to a pair of nodes, in the order the entries (sorted) and
    // their name lists give, then fills each node's predecessor slots in that same order.
    bool build_edges() noexcept {
        kel_hash_t *first_of = kel_hash_make(scratch_);
        if (!first_of) return false;
        kel_size_t names = 0;
        for (int i = n_ - 1; i >= 0; --i) {
            const kel_hook_entry *e = nodes_[i].entry;
            if (e->module_name)
                kel_hash_set(first_of, e->module_name, KEL_HASH_KEY_STRING, &nodes_[i]);
            for (const char *const *p = e->predecessors; p && *p; ++p) ++names;
            for (const char *const *s = e->successors; s && *s; ++s) ++names;
        }
        Edge *edges = alloc<Edge>(names);
        if (!edges) return false;
        kel_size_t count = 0;
        for (int i = 0; i < n_; ++i) {
            Node *self = &nodes_[i];
            for (const char *const *p = self->entry->predecessors; p && *p; ++p)
                if (Node *before = find(first_of, *p)) edges[count++] = {before, self};
            for (const char *const *s = self->entry->successors; s && *s; ++s)
                if (Node *after = find(first_of, *s)) edges[count++] = {self, after};
        }
        int *preds_room = alloc<int>(n_);
        int *succs_room = alloc<int>(n_);
        if (!preds_room || !succs_room) return false;
        for (kel_size_t k = 0; k < count; ++k) {
            ++preds_room[edges[k].after - nodes_];
            ++succs_room[edges[k].before - nodes_];
        }
        for (int i = 0; i < n_; ++i) {
            nodes_[i].preds = alloc<Node *>(preds_room[i]);
            nodes_[i].succs = alloc<Dependant>(succs_room[i]);
            if (!nodes_[i].preds || !nodes_[i].succs) return false;
        }
        for (kel_size_t k = 0; k < count; ++k) {
            Node *before = edges[k].before, *after = edges[k].after;
            if (holds(after, before)) continue;
            int slot = after->preds_used++;
            after->preds[slot] = before;
            ++after->pending;
            before->succs[before->succs_used++] = {after, slot};
        }
        return true;
    }

    // Follows first pending predecessors from start until a node has none. Coming back to a
    // node this search already passed means the constraint about to be followed closes a
    // cycle: it is dropped, so every search ends.
    Node *search_from(Node *n) noexcept {
        const unsigned id = ++searches_;
        n->search = id;
        while (n->pending > 0) {
            while (!n->preds[n->first]) ++n->first;
            Node *p = n->preds[n->first];
            if (p->search == id) {
                n->preds[n->first] = nullptr;
                --n->pending;
                if (kel_hook_debug_enabled)
                    printf("Sorting %s: cycle, ignoring %s before %s\n", shown(hook_),
                           shown(p->entry->module_name), shown(n->entry->module_name));
                continue;
            }
            p->search = id;
            n = p;
        }
        return n;
    }

    kel_pool_t *scratch_;
    const char *hook_;
    kel_array_t *list_;
    int n_;
    Node *nodes_ = nullptr;
    Node **order_ = nullptr;
    unsigned searches_ = 0;
};

void sort_one(const char *hook, kel_array_t **list) noexcept {
    if (!list || !*list || (*list)->nelts < 0 ||
        (*list)->elt_size < static_cast<int>(sizeof(kel_hook_entry)))
        return;
    kel::rt::ScratchPool scratch(kel_hook_global_pool);
    if (!scratch.get()) return;
    Sorter sorter(scratch.get(), hook, *list);
    if (kel_array_t *sorted = sorter.run()) *list = sorted;
}

void show_names(const char *label, const char *const *names) noexcept {
    if (!names) return;
    fputs(label, stdout);
    for (const char *const *n = names; *n; ++n) {
        if (n != names) fputc(',', stdout);
        fputs(*n, stdout);
    }
    fputc(')', stdout);
}

}  // namespace
}  // namespace kel::hooks

extern "C" KEL_EXPORT void kel_hook_sort_register(const char *hook_name,
                                                  kel_array_t **list) noexcept {
    kel_array_t *reg = kel::hooks::registry_get();
    if (!reg) return;
    auto *slot = static_cast<kel::hooks::SortRegistration *>(kel_array_push(reg));
    if (slot) *slot = {hook_name, list};
}

extern "C" KEL_EXPORT void kel_hook_sort_all(void) noexcept {
    kel_array_t *reg = kel::hooks::registry_get();
    if (!reg) return;
    for (int i = 0; i < reg->nelts; ++i) {
        const auto &r = KEL_ARRAY_IDX(reg, i, kel::hooks::SortRegistration);
        kel::hooks::sort_one(r.name, r.list);
    }
}

extern "C" KEL_EXPORT void kel_hook_deregister_all(void) noexcept {
    kel_array_t *reg = kel::hooks::registry;
    if (!reg) return;
    for (int i = 0; i < reg->nelts; ++i) {
        kel_array_t **list = KEL_ARRAY_IDX(reg, i, kel::hooks::SortRegistration).list;
        if (list) *list = nullptr;
    }
    kel::hooks::registry = nullptr;
    kel::hooks::forget_optional_tables();
}

extern "C" KEL_EXPORT void kel_hook_debug_show(const char *hook_name,
                                               const char *const *predecessors,
                                               const char *const *successors) noexcept {
    printf("  Hooked %s", kel::hooks::shown(hook_name));
    kel::hooks::show_names(" pre(", predecessors);
    kel::hooks::show_names(" succ(", successors);
    fputc('\n', stdout);
}
