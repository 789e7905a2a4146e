// SPDX-License-Identifier: MIT
// Flush buckets: a metadata marker asking whoever consumes the stream to pass on what it
// holds.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

extern "C" KEL_EXPORT constinit const kel_bucket_type_t kel_bucket_type_flush =
    kb::marker_type("FLUSH");

extern "C" KEL_EXPORT kel_bucket *kel_bucket_flush_make(kel_bucket *b) noexcept {
    return kb::marker_make(b, &kel_bucket_type_flush);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_flush_create(kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_flush_make);
}
