// SPDX-License-Identifier: MIT
// Pool buckets: bytes that live in a pool, copied into a heap buffer of the bucket allocator
// when the pool is cleared or destroyed before the buckets are gone.
#include <string.h>

#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

// Runs as the pool goes, on whatever thread clears it. Should the allocator give nothing,
// base stays null and reads of the buckets report KEL_ENOMEM instead of touching bytes that
// are gone.
kel_status_t pool_gone(void *data) noexcept {
    auto *p = static_cast<kel_bucket_pool *>(data);
    p->heap.base = static_cast<char *>(kb::alloc(p->heap.capacity, p->allocator));
    if (p->heap.base && p->heap.capacity) memcpy(p->heap.base, p->pool_data, p->heap.capacity);
    p->pool_data = nullptr;
    p->pool = nullptr;
    return KEL_SUCCESS;
}

kel_status_t pool_read(kel_bucket *b, const char **str, kel_size_t *len, kel_read_mode_t) noexcept {
    auto *p = static_cast<kel_bucket_pool *>(b->data);
    const char *base = p->pool_data;
    if (!p->pool) {
        if (!p->heap.base) return KEL_ENOMEM;
        // The record now holds a heap copy; this bucket becomes a heap bucket (the others
        // sharing the record follow when they are read).
        b->type = &kel_bucket_type_heap;
        base = p->heap.base;
    }
    *str = base + b->start;
    *len = b->length;
    return KEL_SUCCESS;
}

void pool_destroy(void *data) noexcept {
    auto *p = static_cast<kel_bucket_pool *>(data);
    if (!p->pool) {
        kel_bucket_type_heap.destroy(data);
    } else if (kb::shared_destroy(p)) {
        // The bytes stay with the pool.
        kel_pool_cleanup_kill(p->pool, p, pool_gone);
        kb::free_chunk(p);
    }
}

}  // namespace

extern "C" KEL_EXPORT const kel_bucket_type_t kel_bucket_type_pool = {
    .name = "POOL",
    .function_count = 5,
    .metadata = KEL_BUCKET_DATA,
    .destroy = pool_destroy,
    .read = pool_read,
    .setaside = kel_bucket_setaside_noop,
    .split = kel_bucket_shared_split,
    .copy = kel_bucket_shared_copy,
};

extern "C" KEL_EXPORT kel_bucket *kel_bucket_pool_make(kel_bucket *b, const char *buf,
                                                       kel_size_t length,
                                                       kel_pool_t *pool) noexcept {
    auto *p = static_cast<kel_bucket_pool *>(kb::alloc(sizeof(kel_bucket_pool), b->allocator));
    if (!p) return nullptr;
    p->pool_data = buf;
    p->pool = pool;
    p->allocator = b->allocator;
    kb::shared_make(b, p, 0, length);
    b->type = &kel_bucket_type_pool;
    p->heap.base = nullptr;
    p->heap.capacity = length;
    p->heap.free_fn = kel_bucket_free;
    kel_pool_cleanup_register(pool, p, pool_gone, kel_pool_cleanup_null);
    return b;
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_pool_create(const char *buf, kel_size_t length,
                                                         kel_pool_t *pool,
                                                         kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_pool_make, buf, length, pool);
}
