// SPDX-License-Identifier: MIT
/** @file
 * @brief Hook lists, and the process-wide sort that orders them by named predecessors and
 * successors.
 * @ingroup hooks
 */
#ifndef KEL_HOOKS_H
#define KEL_HOOKS_H

#include <stdint.h>

#include "kel_pools.h"
#include "kel_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup hooks
 * The entries modules add to a named hook, and the process-wide sort that puts every
 * registered list into an order respecting each entry's named predecessors and successors and,
 * among otherwise free entries, its order number.
 *
 * Conventions: everything this family makes (registry, tables, sorted arrays) lives in
 * kel_hook_global_pool, which the caller sets before registering anything; while it is null
 * the registering calls do nothing. Names are compared by their text (strcmp) and kept by
 * pointer, not copied: they must live as long as the pool. The trace, when
 * kel_hook_debug_enabled is non-zero, goes to standard output.
 *
 * Sorting one list:
 *   1. The entries are ordered by ascending order number; entries with equal numbers keep the
 *      order in which they were added (the sort is stable).
 *   2. Each name in an entry's predecessors names the first entry (in that order) whose
 *      module_name equals it: that entry must come before this one. Each name in its
 *      successors names the first entry carrying that module name, which must come after this
 *      one. A name that no entry carries is ignored.
 *   3. The output is built one entry at a time: the search for the next entry starts from the
 *      lowest-ordered entry not yet output and follows its first still-pending predecessor
 *      until it reaches an entry with none, which is output next.
 *   4. Constraints that form a cycle cannot all hold. When the search in step 3 comes back to an
 *      entry it has already passed in the same search, the constraint it was about to follow
 *      (the one that closes the cycle) is dropped and the search goes on; every other
 *      constraint is kept. With tracing on, each dropped constraint prints the line
 *      "Sorting HOOK: cycle, ignoring PRED before ENTRY" (the two module names) before the
 *      result line.
 *
 * With tracing on, every sorted list prints "Sorting HOOK:" followed by " NAME" for each entry
 * in its new order and a line feed.
 *
 * Threads: none of this is locked. Registration, sorting and deregistration are done by one
 * thread, typically while the program starts, while nothing runs the hooks.
 * @{
 */

/** One entry of a hook list; a hook list is a kel_array_t of these. The sort copies each
 * element whole (elt_size bytes), so callers may use a record of their own that starts with
 * these fields in this order. */
typedef struct kel_hook_entry {
    void (*func)(void);              /**< the entry's function; never called by this family */
    const char *module_name;         /**< kel_hook_debug_current when the entry was added */
    const char *const *predecessors; /**< null, or null-terminated module names to run before */
    const char *const *successors;   /**< null, or null-terminated module names to run after */
    kel_int32_t order;               /**< lower runs earlier, other constraints permitting */
} kel_hook_entry;

/** The pool every record of this family lives in; set it before registering anything. */
KEL_EXPORT extern kel_pool_t *kel_hook_global_pool;
/** Non-zero: sorting and optional-hook registration print trace lines on standard output. */
KEL_EXPORT extern int kel_hook_debug_enabled;
/** The module name stamped into entries as they are added; set it before each module adds its
 * entries. */
KEL_EXPORT extern const char *kel_hook_debug_current;
/** Published for callers' own hook code; this family never reads or writes it. */
KEL_EXPORT extern const char *kel_current_hooking_module;
/** Published for callers' own hook code; this family never reads or writes it. */
KEL_EXPORT extern intptr_t kel_debug_module_hooks;
/** Published for callers' own hook code; this family never reads or writes it. */
KEL_EXPORT extern kel_pool_t *kel_global_hook_pool;

/** Registers a list for sorting (the registry is made on first use). A list registered twice
 * is sorted twice. Nothing happens while ::kel_hook_global_pool is null.
 * @param hook_name The hook's name, kept by pointer.
 * @param list      The caller's pointer to the list; the sort stores the sorted list there. */
KEL_EXPORT void kel_hook_sort_register(const char *hook_name, kel_array_t **list) KEL_NOEXCEPT;

/** Sorts every registered list, in registration order, as described above, and stores the new
 * array (made in ::kel_hook_global_pool) in the caller's pointer; the old array stays in the
 * pool untouched. A registered pointer that holds null is skipped. Makes an empty registry
 * when there is none. */
KEL_EXPORT void kel_hook_sort_all(void) KEL_NOEXCEPT;

/** When the sort registry exists, sets every registered list pointer to null and forgets the
 * registry, the optional-hook table and the optional-function table (their memory stays in the
 * pool; they are made again on next use). When it does not exist (nothing registered for
 * sorting and no sort run since the start or the last deregistration) it does nothing at all,
 * so optional functions published in the meantime stay published. */
KEL_EXPORT void kel_hook_deregister_all(void) KEL_NOEXCEPT;

/** Prints the trace line of an entry being added to a hook: "  Hooked NAME", then
 * " pre(A,B)" when predecessors is not null, " succ(C)" when successors is not null, then a
 * line feed.
 * @param hook_name    The hook's name.
 * @param predecessors Null, or the entry's null-terminated predecessors.
 * @param successors   Null, or the entry's null-terminated successors. */
KEL_EXPORT void kel_hook_debug_show(const char *hook_name, const char *const *predecessors,
                                    const char *const *successors) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_HOOKS_H */
