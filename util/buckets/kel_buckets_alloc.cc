// SPDX-License-Identifier: MIT
// The bucket allocator: small chunks for bucket and data records carved from blocks of the
// base allocator and recycled through a free list, large chunks on blocks of their own.
#include <stdlib.h>

#include <new>

#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

constexpr kel_size_t kHeader = KEL_BUCKET_CHUNK_HEADER_SIZE;
constexpr kel_size_t kSmall = KEL_BUCKET_SMALL_CHUNK_SIZE;
constexpr kel_size_t kBlock = KEL_BUCKET_ALLOC_BLOCK_SIZE;
constexpr kel_size_t kAlign = 16;
constexpr kel_size_t kRecord = (sizeof(kel_bucket_alloc_t) + kAlign - 1) & ~(kAlign - 1);

static_assert(kHeader % kAlign == 0 && kSmall % kAlign == 0 && kRecord % kAlign == 0,
              "chunks keep the blocks' 16-byte alignment");
static_assert(KEL_ALLOCATOR_NODE_SIZE % kAlign == 0, "blocks start carving 16-aligned");
// The usable part of a small chunk holds any bucket record or bucket data record.
static_assert(sizeof(kel_bucket) <= KEL_BUCKET_SMALL_MAX);
static_assert(sizeof(kel_bucket_heap) <= KEL_BUCKET_SMALL_MAX);
static_assert(sizeof(kel_bucket_pool) <= KEL_BUCKET_SMALL_MAX);
static_assert(sizeof(kel_bucket_file) <= KEL_BUCKET_SMALL_MAX);
static_assert(sizeof(kel_bucket_mmap) <= KEL_BUCKET_SMALL_MAX);
static_assert(kRecord + kSmall < kBlock, "the first block holds the record and a chunk");

kel_status_t release_nodes(void *data) noexcept {
    auto *list = static_cast<kel_bucket_alloc_t *>(data);
    // The record lies in the oldest block, so read it before anything goes.
    kel_allocator_t *allocator = list->allocator;
    kel_allocator_node_t *nodes = list->nodes;
#ifdef KEL_BUCKETS_ASAN
    for (kel_allocator_node_t *n = nodes; n; n = n->next)
        ASAN_UNPOISON_MEMORY_REGION(n, n->endp - reinterpret_cast<char *>(n));
#endif
    kel_allocator_free(allocator, nodes);
    return KEL_SUCCESS;
}

}  // namespace

constinit thread_local kel_bucket_alloc_t *kb::freeing_into [[gnu::tls_model("initial-exec")]] =
    nullptr;

#ifndef NDEBUG
constinit kb::ChunkHeader kb::in_use_mark{};
#endif

// A block of its own, not chained into nodes; the block's first free byte is not moved, the
// header is written there.
void *kb::alloc_large(kel_size_t size, kel_bucket_alloc_t *list) noexcept {
    if (size > KEL_SIZE_MAX - kHeader) return nullptr;
    const kel_size_t total = size + kHeader;
    kel_allocator_node_t *node = kel_allocator_alloc(list->allocator, total);
    if (!node) return nullptr;
    auto *h = reinterpret_cast<ChunkHeader *>(node->first_avail);
    h->size = total;
    h->owner = list;
    h->node = node;
    return hand_out(h);
}

// Room must be strictly larger than a chunk: a block with exactly one chunk of room left is
// given up for a new one.
void *kb::carve(kel_bucket_alloc_t *list) noexcept {
    kel_allocator_node_t *node = list->nodes;
    if (static_cast<kel_size_t>(node->endp - node->first_avail) <= kSmall) {
        kel_allocator_node_t *fresh = kel_allocator_alloc(list->allocator, kBlock);
        if (!fresh) return nullptr;
        fresh->next = node;
        list->nodes = node = fresh;
    }
    auto *h = reinterpret_cast<ChunkHeader *>(node->first_avail);
    node->first_avail += kSmall;
    h->size = kSmall;
    h->owner = list;
    h->node = node;
    return hand_out(h);
}

void kb::spill_recent(kel_bucket_alloc_t *list) noexcept {
    for (kel_size_t i = 0; i < list->top; ++i) {
        ChunkHeader *h = list->recent[i];
        h->next_free = list->free_list;
        list->free_list = h;
    }
    list->top = 0;
}

void kb::free_large(ChunkHeader *h) noexcept {
#ifndef NDEBUG
    h->next_free = nullptr;
#endif
    kel_allocator_free(h->owner->allocator, h->node);
}

extern "C" KEL_EXPORT kel_bucket_alloc_t *kel_bucket_alloc_create_ex(
    kel_allocator_t *allocator) noexcept {
    kel_allocator_node_t *node = kel_allocator_alloc(allocator, kBlock);
    if (!node) return nullptr;
    auto *list =
        new (node->first_avail) kel_bucket_alloc_t{nullptr, allocator, nullptr, node, 0, {}};
    node->first_avail += kRecord;
    return list;
}

extern "C" KEL_EXPORT kel_bucket_alloc_t *kel_bucket_alloc_create(kel_pool_t *p) noexcept {
    kel_bucket_alloc_t *list = kel_bucket_alloc_create_ex(kel_pool_allocator_get(p));
    if (!list) {
        kel_abortfunc_t fn = kel_pool_abort_get(p);
        if (fn) fn(KEL_ENOMEM);
        abort();
    }
    list->pool = p;
    kel_pool_cleanup_register(p, list, release_nodes, kel_pool_cleanup_null);
    return list;
}

extern "C" KEL_EXPORT void kel_bucket_alloc_destroy(kel_bucket_alloc_t *list) noexcept {
    if (list->pool) kel_pool_cleanup_kill(list->pool, list, release_nodes);
    release_nodes(list);
}

extern "C" KEL_EXPORT void *kel_bucket_alloc(kel_size_t size, kel_bucket_alloc_t *list) noexcept {
    return kb::alloc(size, list);
}

extern "C" KEL_EXPORT void kel_bucket_free(void *mem) noexcept {
    kb::free_chunk(mem);
}
