// SPDX-License-Identifier: MIT
// End-of-stream buckets: a metadata marker after the last byte of a stream.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

extern "C" KEL_EXPORT constinit const kel_bucket_type_t kel_bucket_type_eos =
    kb::marker_type("EOS");

extern "C" KEL_EXPORT kel_bucket *kel_bucket_eos_make(kel_bucket *b) noexcept {
    return kb::marker_make(b, &kel_bucket_type_eos);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_eos_create(kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_eos_make);
}
