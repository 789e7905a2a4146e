// SPDX-License-Identifier: MIT
// Heap buckets: bytes in a buffer the buckets own together, released by the last of them.
#include <string.h>

#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

// The mode is ignored because the bytes are already in memory. After a 300-byte bucket is split at
// 100, the second half has start 100 and reads 200 bytes from base + 100.
kel_status_t heap_read(kel_bucket *b, const char **str, kel_size_t *len, kel_read_mode_t) noexcept {
    auto *h = static_cast<kel_bucket_heap *>(b->data);
    *str = h->base + b->start;
    *len = b->length;
    return KEL_SUCCESS;
}

void heap_destroy(void *data) noexcept {
    // The kb:: prefix matters: the bare name would call this wrapper again without end.
    kb::heap_destroy(data);
}

}  // namespace

extern "C" KEL_EXPORT const kel_bucket_type_t kel_bucket_type_heap = {
    .name = "HEAP",
    .function_count = 5,
    .metadata = KEL_BUCKET_DATA,
    .destroy = heap_destroy,
    .read = heap_read,
    .setaside = kel_bucket_setaside_noop,
    .split = kel_bucket_shared_split,
    .copy = kel_bucket_shared_copy,
};

// On null, b is unchanged and buf still belongs to the caller, even when free_func was given.
extern "C" KEL_EXPORT kel_bucket *kel_bucket_heap_make(kel_bucket *b, const char *buf,
                                                       kel_size_t length,
                                                       void (*free_func)(void *data)) noexcept {
    auto *h = static_cast<kel_bucket_heap *>(kb::alloc(sizeof(kel_bucket_heap), b->allocator));
    if (!h) return nullptr;
    if (free_func) {
        // Adopted: the buffer is the bucket's from now on and free_func may release it.
        return kb::heap_adopt(b, h, const_cast<char *>(buf), length, length, free_func);
    }
    auto *copy = static_cast<char *>(kb::alloc(length, b->allocator));
    if (!copy) {
        kb::free_chunk(h);
        return nullptr;
    }
    // With length 0, buf may be null, which memcpy must not be given.
    if (length) memcpy(copy, buf, length);
    // Capacity equals length, so tail_of finds no room here (10 - 10 = 0 for ten bytes) and later
    // brigade writes go to another bucket.
    return kb::heap_adopt(b, h, copy, length, length, kel_bucket_free);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_heap_create(const char *buf, kel_size_t length,
                                                         void (*free_func)(void *data),
                                                         kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_heap_make, buf, length, free_func);
}
