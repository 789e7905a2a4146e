// SPDX-License-Identifier: MIT
// Growable arrays in pools.
#include <limits.h>
#include <string.h>

#include "kel_tables.h"

// A request for zero elements still gets room for one. The element block is left unfilled, because
// kel_array_push zeroes each slot as it hands it out.
extern "C" KEL_EXPORT kel_array_t *kel_array_make(kel_pool_t *p, int nelts, int elt_size) noexcept {
    if (nelts < 0 || elt_size < 0) return nullptr;
    if (nelts == 0) nelts = 1;
    // Both factors are below 2^31, so the product fits in a 64-bit size_t.
    size_t bytes = static_cast<size_t>(nelts) * static_cast<size_t>(elt_size);
    auto *arr = static_cast<kel_array_t *>(kel_palloc(p, sizeof(kel_array_t)));
    if (!arr) return nullptr;
    auto *elts = static_cast<char *>(kel_palloc(p, bytes));
    if (!elts) return nullptr;
    *arr = kel_array_t{p, elt_size, 0, nelts, elts};
    return arr;
}

extern "C" KEL_EXPORT void *kel_array_push(kel_array_t *arr) noexcept {
    if (arr->nelts >= arr->nalloc) {
        if (arr->nalloc == INT_MAX) return nullptr;
        // Capacity doubles, as in 1, 2, 4, 8; above INT_MAX / 2 doubling would overflow an int, so
        // it goes straight to INT_MAX.
        int grown = arr->nalloc <= 0 ? 1 : arr->nalloc > INT_MAX / 2 ? INT_MAX : arr->nalloc * 2;
        size_t elt = static_cast<size_t>(arr->elt_size);
        auto *elts = static_cast<char *>(kel_palloc(arr->pool, static_cast<size_t>(grown) * elt));
        if (!elts) return nullptr;
        // The elements move to a new block, so pointers from earlier pushes no longer refer to the
        // array's current elements. A failed allocation returns before this, leaving the array
        // unchanged.
        if (arr->nelts > 0) memcpy(elts, arr->elts, static_cast<size_t>(arr->nelts) * elt);
        arr->elts = elts;
        arr->nalloc = grown;
    }
    size_t elt = static_cast<size_t>(arr->elt_size);
    char *slot = arr->elts + static_cast<size_t>(arr->nelts) * elt;
    memset(slot, 0, elt);
    ++arr->nelts;
    return slot;
}
