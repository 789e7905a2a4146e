// SPDX-License-Identifier: MIT
// Data records shared by several buckets after a split or a copy, counted by their holders.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

extern "C" KEL_EXPORT kel_bucket *kel_bucket_shared_make(kel_bucket *b, void *data, kel_off_t start,
                                                         kel_size_t length) noexcept {
    return kb::shared_make(b, data, start, length);
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_shared_split(kel_bucket *b,
                                                           kel_size_t point) noexcept {
    return kb::shared_split(b, point);
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_shared_copy(kel_bucket *a, kel_bucket **b) noexcept {
    kel_status_t rv = kb::simple_copy(a, b);
    if (rv == KEL_SUCCESS) ++static_cast<kel_bucket_refcount *>(a->data)->count;
    return rv;
}

extern "C" KEL_EXPORT int kel_bucket_shared_destroy(void *data) noexcept {
    return kb::shared_destroy(data);
}
