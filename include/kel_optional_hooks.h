// SPDX-License-Identifier: MIT
/** @file
 * @brief Optional hooks and optional functions, found by name at run time.
 * @ingroup optional_hooks
 */
#ifndef KEL_OPTIONAL_HOOKS_H
#define KEL_OPTIONAL_HOOKS_H

#include "kel_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup optional_hooks
 * Hook lists and functions found by name at run time, so a module can add to a hook, or call a
 * function, that another module may or may not provide.
 *
 * Both tables live in ::kel_hook_global_pool (see @ref hooks), are made on first use and are
 * forgotten by kel_hook_deregister_all(). Names are kept by pointer, not copied: they must live
 * as long as the tables. While ::kel_hook_global_pool is null the registering calls do nothing.
 *
 * Threads: the tables are not locked; fill them from one thread while the program starts.
 * @{
 */

/** The function type optional hooks and optional functions are kept as; callers cast to and
 * from their own function types. */
typedef void (*kel_opt_fn_t)(void);

/** The list of an optional hook.
 * @param hook_name The hook's name.
 * @return An array of kel_hook_entry in ::kel_hook_global_pool, or null when no optional hook
 *         exists yet or none by that name. */
KEL_EXPORT kel_array_t *kel_optional_hook_get(const char *hook_name) KEL_NOEXCEPT;

/** Adds the entry {func, ::kel_hook_debug_current, predecessors, successors, order} to an
 * optional hook, making the hook on first use and registering it for sorting with
 * kel_hook_sort_register(), so the next kel_hook_sort_all() sorts it. With tracing on, prints
 * the kel_hook_debug_show() line.
 * @param hook_name    The hook's name.
 * @param func         The entry's function.
 * @param predecessors Null, or null-terminated module names to run before; kept by pointer.
 * @param successors   Null, or null-terminated module names to run after; kept by pointer.
 * @param order        Lower runs earlier, other constraints permitting. */
KEL_EXPORT void kel_optional_hook_add(const char *hook_name, kel_opt_fn_t func,
                                      const char *const *predecessors,
                                      const char *const *successors, int order) KEL_NOEXCEPT;

/** Publishes a function under a name. Publishing a name again replaces the function.
 * @param name The name.
 * @param func The function; null removes the name. */
KEL_EXPORT void kel_dynamic_fn_register(const char *name, kel_opt_fn_t func) KEL_NOEXCEPT;

/** The function published under a name.
 * @param name The name.
 * @return The function, or null when there is none. */
KEL_EXPORT kel_opt_fn_t kel_dynamic_fn_retrieve(const char *name) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_OPTIONAL_HOOKS_H */
