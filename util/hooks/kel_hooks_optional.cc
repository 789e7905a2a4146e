// SPDX-License-Identifier: MIT
// Optional hooks (hook lists found by name) and optional functions (functions published and
// found by name), both kept in tables of the hook pool.
#include "kel_hooks_internal.h"
#include "kel_hash.h"
#include "kel_optional_hooks.h"

namespace kel::hooks {
namespace {

// Hook name -> cell holding the hook's array pointer (the cell is what the sort registry
// refers to, so sorting replaces the array the table finds).
constinit kel_hash_t *optional_hooks = nullptr;
// Function name -> function.
constinit kel_hash_t *optional_fns = nullptr;

// Each table forgets itself when the pool it lives in goes, unless it was replaced meanwhile.
kel_status_t forget_hooks(void *data) noexcept {
    if (optional_hooks == data) optional_hooks = nullptr;
    return KEL_SUCCESS;
}

kel_status_t forget_fns(void *data) noexcept {
    if (optional_fns == data) optional_fns = nullptr;
    return KEL_SUCCESS;
}

kel_hash_t *table_get(kel_hash_t *&table, kel_cleanup_fn_t forget) noexcept {
    if (!table && kel_hook_global_pool) {
        table = kel_hash_make(kel_hook_global_pool);
        if (table)
            kel_pool_cleanup_register(kel_hook_global_pool, table, forget, kel_pool_cleanup_null);
    }
    return table;
}

// Function pointers travel through the tables' void * values.
const void *as_value(kel_opt_fn_t fn) noexcept {
    return reinterpret_cast<const void *>(fn);
}
kel_opt_fn_t as_fn(void *value) noexcept {
    return reinterpret_cast<kel_opt_fn_t>(value);
}

}  // namespace

void forget_optional_tables() noexcept {
    optional_hooks = nullptr;
    optional_fns = nullptr;
}

}  // namespace kel::hooks

extern "C" KEL_EXPORT kel_array_t *kel_optional_hook_get(const char *hook_name) noexcept {
    if (!kel::hooks::optional_hooks || !hook_name) return nullptr;
    auto *cell = static_cast<kel_array_t **>(
        kel_hash_get(kel::hooks::optional_hooks, hook_name, KEL_HASH_KEY_STRING));
    return cell ? *cell : nullptr;
}

extern "C" KEL_EXPORT void kel_optional_hook_add(const char *hook_name, kel_opt_fn_t func,
                                                 const char *const *predecessors,
                                                 const char *const *successors,
                                                 int order) noexcept {
    if (!kel_hook_global_pool || !hook_name) return;
    kel_array_t *list = kel_optional_hook_get(hook_name);
    if (!list) {
        kel_hash_t *table =
            kel::hooks::table_get(kel::hooks::optional_hooks, kel::hooks::forget_hooks);
        list = kel_array_make(kel_hook_global_pool, 1, sizeof(kel_hook_entry));
        auto *cell = static_cast<kel_array_t **>(kel_palloc(kel_hook_global_pool, sizeof list));
        if (!table || !list || !cell) return;
        *cell = list;
        kel_hash_set(table, hook_name, KEL_HASH_KEY_STRING, cell);
        kel_hook_sort_register(hook_name, cell);
    }
    auto *entry = static_cast<kel_hook_entry *>(kel_array_push(list));
    if (!entry) return;
    *entry = {func, kel_hook_debug_current, predecessors, successors, order};
    if (kel_hook_debug_enabled) kel_hook_debug_show(hook_name, predecessors, successors);
}

extern "C" KEL_EXPORT void kel_dynamic_fn_register(const char *name, kel_opt_fn_t func) noexcept {
    if (!name) return;
    kel_hash_t *table = kel::hooks::table_get(kel::hooks::optional_fns, kel::hooks::forget_fns);
    if (table) kel_hash_set(table, name, KEL_HASH_KEY_STRING, kel::hooks::as_value(func));
}

extern "C" KEL_EXPORT kel_opt_fn_t kel_dynamic_fn_retrieve(const char *name) noexcept {
    if (!kel::hooks::optional_fns || !name) return nullptr;
    return kel::hooks::as_fn(kel_hash_get(kel::hooks::optional_fns, name, KEL_HASH_KEY_STRING));
}
