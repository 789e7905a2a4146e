// SPDX-License-Identifier: MIT
// Helpers shared by the bucket types and brigades: the allocator's record and fast paths,
// ring linkage, the create pattern every type follows, the heap adoption that reads end in,
// and the stream read of pipes and sockets.
#ifndef KEL_UTIL_BUCKETS_INTERNAL_H
#define KEL_UTIL_BUCKETS_INTERNAL_H

#include <assert.h>

#include "kel_buckets.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_BUCKETS_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KEL_BUCKETS_ASAN 1
#endif
#ifdef KEL_BUCKETS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kel::buckets {

// In front of every chunk the bucket allocator hands out.
struct ChunkHeader {
    kel_size_t size;  // KEL_BUCKET_SMALL_CHUNK_SIZE, or request plus header
    kel_bucket_alloc_t *owner;
    kel_allocator_node_t *node;  // the block holding the chunk
    ChunkHeader *next_free;      // free-list link while the chunk is free
};

}  // namespace kel::buckets

// The free small chunks are one stack, last freed first: the most recently freed up to
// kRecentChunks of them in recent (the newest at recent[top - 1]), the ones freed before those
// in free_list, linked through their headers. Taking or giving back a chunk through recent
// reads and writes the record alone, never the chunk's header, so a free followed by an
// allocation does not wait for the header the free just wrote; when recent is full, its chunks
// move to the front of free_list, oldest first, and the order is kept.
struct kel_bucket_alloc_t {
    static constexpr kel_size_t kRecentChunks = 64;

    kel_pool_t *pool;  // null when made straight on a block allocator
    kel_allocator_t *allocator;
    kel::buckets::ChunkHeader *free_list;  // freed before the chunks in recent, last freed first
    kel_allocator_node_t *nodes;           // the block being carved; older ones behind it
    kel_size_t top;                        // chunks in recent
    kel::buckets::ChunkHeader *recent[kRecentChunks];
};

namespace kel::buckets {

static_assert(sizeof(ChunkHeader) == KEL_BUCKET_CHUNK_HEADER_SIZE,
              "the chunk header is four pointer-sized fields");

// The allocator's slow paths (kel_buckets_alloc.cc): a block of a large chunk's own, carving
// a small chunk (from a new block when needed), giving a large chunk's block back.
// Kept out of line so the inline fast paths need no stack frame of their own.
[[gnu::noinline]] void *alloc_large(kel_size_t size, kel_bucket_alloc_t *list) noexcept;
[[gnu::noinline]] void *carve(kel_bucket_alloc_t *list) noexcept;
[[gnu::noinline]] void free_large(ChunkHeader *h) noexcept;
// Moves the chunks of a full recent to the front of free_list (kel_buckets_alloc.cc).
[[gnu::noinline]] void spill_recent(kel_bucket_alloc_t *list) noexcept;

// The allocator this thread last gave a small chunk back to: a guess at the owner of the next
// chunk freed, checked against the chunk's header before it is used (push_small). Each thread
// has its own; initial-exec, so reading it is one load.
extern constinit thread_local kel_bucket_alloc_t *freeing_into [[gnu::tls_model("initial-exec")]];

#ifndef NDEBUG
// next_free of a chunk in use points here, so a chunk freed twice is caught.
extern ChunkHeader in_use_mark;
#endif

// Free small chunks are poisoned for the address sanitizer, so a record used after its
// bucket went is reported.
inline void poison(ChunkHeader *h) noexcept {
#ifdef KEL_BUCKETS_ASAN
    ASAN_POISON_MEMORY_REGION(h + 1, KEL_BUCKET_SMALL_MAX);
#else
    (void)h;
#endif
}
inline void unpoison(ChunkHeader *h) noexcept {
#ifdef KEL_BUCKETS_ASAN
    ASAN_UNPOISON_MEMORY_REGION(h + 1, KEL_BUCKET_SMALL_MAX);
#else
    (void)h;
#endif
}

inline void *hand_out(ChunkHeader *h) noexcept {
#ifndef NDEBUG
    h->next_free = &in_use_mark;
#endif
    return h + 1;
}

// The common paths, a free-list pop and push; inline, since every bucket made or destroyed
// takes them.
inline void *alloc(kel_size_t size, kel_bucket_alloc_t *list) noexcept {
    if (size > KEL_BUCKET_SMALL_MAX) [[unlikely]]
        return alloc_large(size, list);
    ChunkHeader *h;
    if (const kel_size_t top = list->top; top != 0) [[likely]] {
        h = list->recent[top - 1];
        list->top = top - 1;
    } else {
        h = list->free_list;
        if (!h) [[unlikely]]
            return carve(list);
        list->free_list = h->next_free;
    }
    unpoison(h);
    return hand_out(h);
}

// Puts a small chunk back on its owner's free list.
inline void push_small(ChunkHeader *h) noexcept {
    kel_bucket_alloc_t *list = h->owner;
#if defined(__x86_64__)
    // Pushing through the thread's copy of the owner's address lets the push start before
    // the header has been read; the header decides only whether the copy is the right one.
    // The comparison is hidden from the compiler, which would otherwise push through
    // whichever of the two equal addresses it liked.
    kel_bucket_alloc_t *hint = freeing_into;
    bool other;
    asm("cmp %1, %2" : "=@ccne"(other) : "r"(list), "r"(hint));
    if (other) [[unlikely]]
        freeing_into = list;
    else
        list = hint;
#endif
    kel_size_t top = list->top;
    if (top == kel_bucket_alloc_t::kRecentChunks) [[unlikely]] {
        spill_recent(list);
        top = 0;
    }
    list->recent[top] = h;
    list->top = top + 1;
#ifndef NDEBUG
    h->next_free = nullptr;  // no longer in use
#endif
    poison(h);
}

inline void free_chunk(void *mem) noexcept {
    if (!mem) return;
    ChunkHeader *h = static_cast<ChunkHeader *>(mem) - 1;
    assert(h->next_free == &in_use_mark && "bucket chunk freed twice");
    if (h->size != KEL_BUCKET_SMALL_CHUNK_SIZE) [[unlikely]] {
        free_large(h);
        return;
    }
    push_small(h);
}

inline kel_bucket *sentinel(kel_bucket_brigade *bb) noexcept {
    // The head's two links are laid out like a bucket's next and prev, which come first.
    return reinterpret_cast<kel_bucket *>(&bb->buckets);
}
inline kel_bucket *first(kel_bucket_brigade *bb) noexcept {
    return sentinel(bb)->next;
}
inline kel_bucket *last(kel_bucket_brigade *bb) noexcept {
    return sentinel(bb)->prev;
}
inline bool empty(kel_bucket_brigade *bb) noexcept {
    return first(bb) == sentinel(bb);
}

// Links b in right after a.
inline void insert_after(kel_bucket *a, kel_bucket *b) noexcept {
    b->prev = a;
    b->next = a->next;
    a->next->prev = b;
    a->next = b;
}
// Links b in right before a.
inline void insert_before(kel_bucket *a, kel_bucket *b) noexcept {
    b->next = a;
    b->prev = a->prev;
    a->prev->next = b;
    a->prev = b;
}
inline void append(kel_bucket_brigade *bb, kel_bucket *e) noexcept {
    insert_before(sentinel(bb), e);
}
inline void unlink(kel_bucket *e) noexcept {
    e->prev->next = e->next;
    e->next->prev = e->prev;
}
inline kel_status_t read(kel_bucket *e, const char **str, kel_size_t *len,
                         kel_read_mode_t mode) noexcept {
    return e->type->read(e, str, len, mode);
}

// Shared data records, counted by the buckets that hold them.
inline kel_bucket *shared_make(kel_bucket *b, void *data, kel_off_t start,
                               kel_size_t length) noexcept {
    static_cast<kel_bucket_refcount *>(data)->count = 1;
    b->data = data;
    b->start = start;
    b->length = length;
    return b;
}
// True when the caller held the last reference and must release the record.
inline bool shared_destroy(void *data) noexcept {
    return --static_cast<kel_bucket_refcount *>(data)->count == 0;
}

// Releases what a free function set by this library releases, without the call when it is
// the bucket allocator's own.
inline void release(void (*free_fn)(void *), void *mem) noexcept {
    if (free_fn == kel_bucket_free)
        free_chunk(mem);
    else
        free_fn(mem);
}

// The heap type's destroy: the last holder releases the buffer and the record.
inline void heap_destroy(void *data) noexcept {
    auto *h = static_cast<kel_bucket_heap *>(data);
    if (shared_destroy(h)) {
        release(h->free_fn, h->base);
        free_chunk(h);
    }
}

// Destroying a bucket: its type's destroy, then its free function. Heap buckets, the ones
// streams are made of, are destroyed here without the calls through the tables.
inline void destroy(kel_bucket *e) noexcept {
    if (e->type == &kel_bucket_type_heap)
        heap_destroy(e->data);
    else
        e->type->destroy(e->data);
    release(e->free_fn, e);
}

// The bytes of a memory-map bucket: false when its map has gone or does not hold the range
// (its read then reports KEL_EINVAL). The range lies inside the live map, so its address is
// the map's base plus the start, as the map's own offset call would give; line readers read
// a mapped bucket once per line, so the call is saved.
inline bool mmap_bytes(const kel_bucket *b, const char **str, kel_size_t *len) noexcept {
    const kel_mmap_t *mm = static_cast<const kel_bucket_mmap *>(b->data)->mmap;
    if (!mm || b->start < 0 || static_cast<kel_size_t>(b->start) > mm->size ||
        b->length > mm->size - static_cast<kel_size_t>(b->start))
        return false;
    *str = static_cast<const char *>(mm->mm) + b->start;
    *len = b->length;
    return true;
}

// The bytes of a bucket whose bytes are in memory already (heap, immortal, transient, and
// memory maps still in place): what its read gives, without the call, for a read that can
// neither fail nor change the bucket. False for every other type and case.
inline bool read_memory(const kel_bucket *e, const char **str, kel_size_t *len) noexcept {
    const kel_bucket_type_t *t = e->type;
    const char *base;
    if (t == &kel_bucket_type_heap)
        base = static_cast<const kel_bucket_heap *>(e->data)->base;
    else if (t == &kel_bucket_type_mmap)
        return mmap_bytes(e, str, len);
    else if (t == &kel_bucket_type_immortal || t == &kel_bucket_type_transient)
        base = static_cast<const char *>(e->data);
    else
        return false;
    *str = base + e->start;
    *len = e->length;
    return true;
}

// The generic copy and split of buckets whose bytes are addressable.
inline kel_status_t simple_copy(kel_bucket *a, kel_bucket **b) noexcept {
    auto *c = static_cast<kel_bucket *>(alloc(sizeof(kel_bucket), a->allocator));
    if (!c) return KEL_ENOMEM;
    *c = *a;
    *b = c;
    return KEL_SUCCESS;
}
inline kel_status_t simple_split(kel_bucket *a, kel_size_t point) noexcept {
    if (point > a->length) return KEL_EINVAL;
    kel_bucket *b;
    kel_status_t rv = simple_copy(a, &b);
    if (rv != KEL_SUCCESS) return rv;
    a->length = point;
    b->length -= point;
    b->start += static_cast<kel_off_t>(point);
    insert_after(a, b);
    return KEL_SUCCESS;
}

// The simple split of a bucket whose data record is shared: one more holder on success.
inline kel_status_t shared_split(kel_bucket *e, kel_size_t point) noexcept {
    kel_status_t rv = simple_split(e, point);
    if (rv == KEL_SUCCESS) ++static_cast<kel_bucket_refcount *>(e->data)->count;
    return rv;
}

// Cuts e at point through its type's split; the shared and simple splits are done here
// without the call.
inline kel_status_t split(kel_bucket *e, kel_size_t point) noexcept {
    kel_status_t (*fn)(kel_bucket *, kel_size_t) = e->type->split;
    if (fn == kel_bucket_shared_split) return shared_split(e, point);
    if (fn == kel_bucket_simple_split) return simple_split(e, point);
    return fn(e, point);
}

// A fresh bucket record from list, linked to itself, ready for a make; null when list has
// no memory.
inline kel_bucket *new_bucket(kel_bucket_alloc_t *list) noexcept {
    auto *b = static_cast<kel_bucket *>(alloc(sizeof(kel_bucket), list));
    if (b) {
        b->next = b;
        b->prev = b;
        b->free_fn = kel_bucket_free;
        b->allocator = list;
    }
    return b;
}

// Every create operation: a new record, then the type's make; the record goes back when the
// make fails.
template <typename Make, typename... Args>
kel_bucket *create(kel_bucket_alloc_t *list, Make make, Args... args) noexcept {
    kel_bucket *b = new_bucket(list);
    if (b && !make(b, args...)) {
        free_chunk(b);
        b = nullptr;
    }
    return b;
}

// Makes b a heap bucket on a record already taken: length bytes at base in a buffer of
// capacity bytes that free_fn releases.
inline kel_bucket *heap_adopt(kel_bucket *b, kel_bucket_heap *h, char *base, kel_size_t length,
                              kel_size_t capacity, void (*free_fn)(void *)) noexcept {
    h->base = base;
    h->capacity = capacity;
    h->free_fn = free_fn;
    shared_make(b, h, 0, length);
    b->type = &kel_bucket_type_heap;
    return b;
}

// Marker buckets (flush, end of stream) carry no bytes.
inline kel_bucket *marker_make(kel_bucket *b, const kel_bucket_type_t *type) noexcept {
    b->length = 0;
    b->start = 0;
    b->data = nullptr;
    b->type = type;
    return b;
}
inline kel_status_t marker_read(kel_bucket *, const char **str, kel_size_t *len,
                                kel_read_mode_t) noexcept {
    *str = nullptr;
    *len = 0;
    return KEL_SUCCESS;
}
// The type table of a marker: nothing to destroy, keep or split; a copy is a plain copy.
constexpr kel_bucket_type_t marker_type(const char *name) noexcept {
    return {
        .name = name,
        .function_count = 5,
        .metadata = KEL_BUCKET_METADATA,
        .destroy = kel_bucket_destroy_noop,
        .read = marker_read,
        .setaside = kel_bucket_setaside_noop,
        .split = kel_bucket_split_notimpl,
        .copy = kel_bucket_simple_copy,
    };
}

// Reads a pipe or socket bucket. Io supplies the handle type, the timeout calls, the read,
// the bucket make and what happens at the end of the stream.
template <typename Io>
kel_status_t stream_read(kel_bucket *e, const char **str, kel_size_t *len,
                         kel_read_mode_t mode) noexcept {
    auto *handle = static_cast<typename Io::Handle *>(e->data);
    kel_bucket_alloc_t *list = e->allocator;
    // Everything the bytes will need is taken before any byte leaves the stream, so that a
    // shortage of memory loses no data.
    auto *buf = static_cast<char *>(alloc(KEL_BUCKET_BUFFER_SIZE, list));
    auto *h = static_cast<kel_bucket_heap *>(alloc(sizeof(kel_bucket_heap), list));
    kel_bucket *rest = new_bucket(list);
    auto give_back = [&] {
        free_chunk(buf);
        free_chunk(h);
        free_chunk(rest);
    };
    if (!buf || !h || !rest) {
        give_back();
        return KEL_ENOMEM;
    }
    kel_interval_t timeout = 0;
    if (mode == KEL_NONBLOCK_READ) {
        kel_status_t rv = Io::timeout_get(handle, &timeout);
        if (rv == KEL_SUCCESS) rv = Io::timeout_set(handle, 0);
        if (rv != KEL_SUCCESS) {
            give_back();
            return rv;
        }
    }
    *str = nullptr;
    kel_size_t got = KEL_BUCKET_BUFFER_SIZE;
    kel_status_t rv = Io::read(handle, buf, &got);
    if (mode == KEL_NONBLOCK_READ) Io::timeout_set(handle, timeout);
    if (rv != KEL_SUCCESS && rv != KEL_EOF) {
        give_back();
        *len = 0;
        return rv;
    }
    if (got > 0) {
        // The full capacity stays on record so later brigade writes can append to it.
        heap_adopt(e, h, buf, got, KEL_BUCKET_BUFFER_SIZE, kel_bucket_free);
        Io::make(rest, handle);
        insert_after(e, rest);
        *str = buf;
        *len = got;
        return KEL_SUCCESS;
    }
    give_back();
    kel_bucket_immortal_make(e, "", 0);
    *str = static_cast<const char *>(e->data);
    *len = 0;
    if (rv == KEL_EOF) Io::at_end(handle);
    return KEL_SUCCESS;
}

// The type table of a pipe or socket: the stream can be read, nothing else.
template <typename Io>
constexpr kel_bucket_type_t stream_type(const char *name) noexcept {
    return {
        .name = name,
        .function_count = 5,
        .metadata = KEL_BUCKET_DATA,
        .destroy = kel_bucket_destroy_noop,
        .read = stream_read<Io>,
        .setaside = kel_bucket_setaside_notimpl,
        .split = kel_bucket_split_notimpl,
        .copy = kel_bucket_copy_notimpl,
    };
}

// Pipe and socket buckets hold the handle and have no length or start until read.
inline kel_bucket *stream_make(kel_bucket *b, void *handle,
                               const kel_bucket_type_t *type) noexcept {
    b->data = handle;
    b->length = static_cast<kel_size_t>(-1);
    b->start = -1;
    b->type = type;
    return b;
}

}  // namespace kel::buckets

#endif  // KEL_UTIL_BUCKETS_INTERNAL_H
