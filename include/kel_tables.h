// SPDX-License-Identifier: MIT
/** @file
 * @brief Growable arrays in pools: an open record whose elements callers read directly.
 * @ingroup base_tables
 */
#ifndef KEL_TABLES_H
#define KEL_TABLES_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_tables
 * An array and its elements live in the pool it was made in.
 *
 * Threads: an array belongs to one thread at a time.
 * @{
 */

/** A growable array; callers read its elements directly. */
typedef struct kel_array_t {
    kel_pool_t *pool; /**< pool the elements come from */
    int elt_size;     /**< bytes per element */
    int nelts;        /**< elements in use */
    int nalloc;       /**< elements there is room for */
    char *elts;       /**< the elements, contiguous */
} kel_array_t;

/** Makes an empty array.
 * @param p        The pool that owns the array and its elements.
 * @param nelts    Elements to make room for (at least one is).
 * @param elt_size Bytes per element.
 * @return The array, or null for a negative count or size, one whose product overflows, or
 *         when memory runs out. */
KEL_EXPORT kel_array_t *kel_array_make(kel_pool_t *p, int nelts, int elt_size) KEL_NOEXCEPT;

/** Adds one zero-filled element at the end. The array doubles its room when full, so earlier
 * element addresses are not stable.
 * @param arr The array.
 * @return The new element's address, or null if memory runs out. */
KEL_EXPORT void *kel_array_push(kel_array_t *arr) KEL_NOEXCEPT;

/** Element @p i of the array @p ary of @p type, as an lvalue. */
#define KEL_ARRAY_IDX(ary, i, type) (((type *)(ary)->elts)[i])
/** Pushes one element onto @p ary and yields it as an lvalue of @p type. */
#define KEL_ARRAY_PUSH(ary, type) (*((type *)kel_array_push(ary)))

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_TABLES_H */
