// SPDX-License-Identifier: MIT
// Buckets whose bytes are addressable as they stand: the generic split and copy, and the
// immortal and transient types built on them.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

kel_status_t simple_read(kel_bucket *b, const char **str, kel_size_t *len,
                         kel_read_mode_t) noexcept {
    *str = static_cast<const char *>(b->data) + b->start;
    *len = b->length;
    return KEL_SUCCESS;
}

// Turns the bucket into a heap bucket holding a copy, since the caller's bytes are about to
// go.
kel_status_t transient_setaside(kel_bucket *b, kel_pool_t *) noexcept {
    if (!kel_bucket_heap_make(b, static_cast<const char *>(b->data) + b->start, b->length, nullptr))
        return KEL_ENOMEM;
    return KEL_SUCCESS;
}

kel_bucket *simple_make(kel_bucket *b, const char *buf, kel_size_t length,
                        const kel_bucket_type_t *type) noexcept {
    // The type's operations only read through data; the field is untyped for all types.
    b->data = const_cast<char *>(buf);
    b->length = length;
    b->start = 0;
    b->type = type;
    return b;
}

}  // namespace

extern "C" KEL_EXPORT const kel_bucket_type_t kel_bucket_type_immortal = {
    .name = "IMMORTAL",
    .function_count = 5,
    .metadata = KEL_BUCKET_DATA,
    .destroy = kel_bucket_destroy_noop,
    .read = simple_read,
    .setaside = kel_bucket_setaside_noop,
    .split = kel_bucket_simple_split,
    .copy = kel_bucket_simple_copy,
};

extern "C" KEL_EXPORT const kel_bucket_type_t kel_bucket_type_transient = {
    .name = "TRANSIENT",
    .function_count = 5,
    .metadata = KEL_BUCKET_DATA,
    .destroy = kel_bucket_destroy_noop,
    .read = simple_read,
    .setaside = transient_setaside,
    .split = kel_bucket_simple_split,
    .copy = kel_bucket_simple_copy,
};

extern "C" KEL_EXPORT kel_status_t kel_bucket_simple_copy(kel_bucket *a, kel_bucket **b) noexcept {
    return kb::simple_copy(a, b);
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_simple_split(kel_bucket *a,
                                                           kel_size_t point) noexcept {
    return kb::simple_split(a, point);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_immortal_make(kel_bucket *b, const char *buf,
                                                           kel_size_t length) noexcept {
    return simple_make(b, buf, length, &kel_bucket_type_immortal);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_immortal_create(const char *buf, kel_size_t length,
                                                             kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_immortal_make, buf, length);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_transient_make(kel_bucket *b, const char *buf,
                                                            kel_size_t length) noexcept {
    return simple_make(b, buf, length, &kel_bucket_type_transient);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_transient_create(const char *buf, kel_size_t length,
                                                              kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_transient_make, buf, length);
}
