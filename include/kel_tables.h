// SPDX-License-Identifier: MIT
/* Growable arrays in pools: an open record whose elements callers read directly. */
#ifndef KEL_TABLES_H
#define KEL_TABLES_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_array_t {
    kel_pool_t *pool; /* pool the elements come from */
    int elt_size;     /* bytes per element */
    int nelts;        /* elements in use */
    int nalloc;       /* elements there is room for */
    char *elts;       /* the elements, contiguous */
} kel_array_t;

/* An empty array with room for nelts elements of elt_size bytes (at least one). Returns null
 * for a negative count or size, or one whose product overflows. */
KEL_EXPORT kel_array_t *kel_array_make(kel_pool_t *p, int nelts, int elt_size) KEL_NOEXCEPT;

/* Adds one zero-filled element at the end and returns its address. The array doubles its room
 * when full, so earlier element addresses are not stable. Returns null if memory runs out. */
KEL_EXPORT void *kel_array_push(kel_array_t *arr) KEL_NOEXCEPT;

/* The address of element i of an array of type. */
#define KEL_ARRAY_IDX(ary, i, type) (((type *)(ary)->elts)[i])
/* Pushes one element and yields it as an lvalue of type. */
#define KEL_ARRAY_PUSH(ary, type) (*((type *)kel_array_push(ary)))

#ifdef __cplusplus
}
#endif

#endif /* KEL_TABLES_H */
