// SPDX-License-Identifier: MIT
// Memory pools and the block allocator under them: pointer-bump allocation on blocks that are
// kept for reuse, child pools, and the cleanups that run when a pool is cleared or destroyed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include <mutex>
#include <new>

#include "kel_pools.h"
#include "pools_internal.h"

namespace {

constexpr size_t kBoundary = KEL_ALLOCATOR_BOUNDARY;
constexpr size_t kNodeSize = KEL_ALLOCATOR_NODE_SIZE;
constexpr size_t kAlign = KEL_POOL_ALIGNMENT;
static_assert(kNodeSize % kAlign == 0, "node must keep the block's alignment");
static_assert(alignof(max_align_t) >= kAlign, "malloc must align blocks for the pools");

// Freed blocks of up to this many units wait on a list of their exact size; bigger ones share
// one list searched for the best fit (it is short, as KEL_ALLOCATOR_MAX_FREE bounds it).
constexpr kel_uint32_t kExactLists = 64;

// Pools take their blocks in this size (8 KiB) unless a request needs more.
constexpr kel_uint32_t kPoolBlockIndex = 2;
constexpr size_t kPoolBlockPayload = kPoolBlockIndex * kBoundary - kNodeSize;
constexpr size_t kPoolKeepBlocks = KEL_POOL_MAX_KEEP / (kPoolBlockIndex * kBoundary);

constexpr size_t align_up(size_t n) {
    return (n + kAlign - 1) & ~(kAlign - 1);
}

size_t room(const kel_allocator_node_t *n) {
    return static_cast<size_t>(n->endp - n->first_avail);
}

size_t block_bytes(const kel_allocator_node_t *n) {
    return size_t{n->index} * kBoundary;
}

// Under AddressSanitizer the free part of every block is poisoned, so reading or writing past
// a pool allocation, or into memory a clear took back, is reported. Elsewhere these do nothing.
void poison_rest(const kel_allocator_node_t *n) {
    ASAN_POISON_MEMORY_REGION(n->first_avail, room(n));
}
void unpoison_block(kel_allocator_node_t *n) {
    ASAN_UNPOISON_MEMORY_REGION(n, block_bytes(n));
}

struct Cleanup {
    Cleanup *next;
    const void *data;
    kel_cleanup_fn_t plain;
    kel_cleanup_fn_t child;
};

}  // namespace

struct kel_allocator_t {
    std::mutex mutex;
    size_t free_bytes = 0;                          // bytes waiting on the lists below
    kel_allocator_node_t *exact[kExactLists] = {};  // exact[i]: free blocks of i units
    kel_allocator_node_t *large = nullptr;          // free blocks of kExactLists units or more
};

// The free range of the active block comes first and lives here rather than in the block's
// node, so that kel_palloc reads and writes nothing but these two words: one load of each and
// one store, with no load of the block to find them. While a block is active its node's
// first_avail is stale; whatever looks at the block through its node syncs it first.
struct kel_pool_t {
    char *avail;  // first free byte of the active block
    char *limit;  // end of the active block
    kel_pool_t *parent;
    kel_pool_t *child;    // first child; the list is guarded by this pool's allocator lock
    kel_pool_t *sibling;  // next child of parent
    kel_pool_t **ref;     // the link that points at this pool in parent's list
    Cleanup *cleanups;
    Cleanup *pre_cleanups;
    Cleanup *free_cleanups;  // records of killed or run cleanups, for reuse
    kel_allocator_t *allocator;
    kel_abortfunc_t abort_fn;
    kel_allocator_node_t *active;  // the block small requests are carved from (see avail)
    kel_allocator_node_t *full;    // the other blocks in use, chained through next
    kel_allocator_node_t *spare;   // standard blocks kept by the last clear
    size_t spare_count;
    kel_allocator_node_t *self;  // the block holding this record
    char *self_start;            // first byte after this record in self
    bool owns_allocator;
    void *slots[static_cast<int>(kel::rt::PoolSlot::kCount)];  // other families' state
};

namespace {

constexpr size_t kPoolRecordSize = align_up(sizeof(kel_pool_t));

// Makes n the active block, its free range the pool's.
void activate(kel_pool_t *p, kel_allocator_node_t *n) {
    p->active = n;
    p->avail = n->first_avail;
    p->limit = n->endp;
}

// Writes the pool's free range back into the active block's node.
void sync_active(kel_pool_t *p) {
    p->active->first_avail = p->avail;
}

// Takes a kept block of at least index units off the lists, or gives null. Lock held.
kel_allocator_node_t *take_free(kel_allocator_t *a, kel_uint32_t index) {
    kel_allocator_node_t *n = nullptr;
    if (index < kExactLists) {
        n = a->exact[index];
        if (n) a->exact[index] = n->next;
    } else {
        // Best fit, but never more than twice the size asked for.
        kel_allocator_node_t **best = nullptr;
        for (kel_allocator_node_t **pp = &a->large; *pp; pp = &(*pp)->next) {
            kel_uint32_t have = (*pp)->index;
            if (have >= index && have - index <= index && (!best || have < (*best)->index)) {
                best = pp;
                if (have == index) break;
            }
        }
        if (best) {
            n = *best;
            *best = n->next;
        }
    }
    if (n) a->free_bytes -= block_bytes(n);
    return n;
}

// Runs the head of list. The record is free again before the call, so read it first: the
// cleanup may register another one into it.
void run_list(Cleanup **list, Cleanup **free_list) {
    Cleanup *c = *list;
    kel_cleanup_fn_t fn = c->plain;
    void *data = const_cast<void *>(c->data);
    *list = c->next;
    c->next = *free_list;
    *free_list = c;
    fn(data);
}

// Pre-cleanups, children, ordinary cleanups, in that order; a cleanup may register more
// cleanups or make more children, so go round until nothing is left.
void run_cleanups(kel_pool_t *p) {
    for (;;) {
        if (p->pre_cleanups) {
            run_list(&p->pre_cleanups, &p->free_cleanups);
        } else if (p->child) {
            kel_pool_destroy(p->child);
        } else if (p->cleanups) {
            run_list(&p->cleanups, &p->free_cleanups);
        } else {
            break;
        }
    }
}

[[gnu::noinline]] void *pool_fail(kel_pool_t *p) {
    if (p->abort_fn) p->abort_fn(KEL_ENOMEM);
    return nullptr;
}

// The slow path of kel_palloc: need bytes (size rounded up, nonzero) do not fit in the active
// block.
// Kept out of line so the fast path stays a leaf.
[[gnu::noinline]] void *palloc_block(kel_pool_t *p, size_t size, size_t need) {
    kel_allocator_node_t *n;
    if (need <= kPoolBlockPayload && p->spare) {
        n = p->spare;
        p->spare = n->next;
        --p->spare_count;
    } else {
        n = kel_allocator_alloc(p->allocator, need > kPoolBlockPayload ? need : kPoolBlockPayload);
        if (!n) return pool_fail(p);
    }
    poison_rest(n);
    void *mem = n->first_avail;
    n->first_avail += need;
    ASAN_UNPOISON_MEMORY_REGION(mem, size);
    // Whichever block has more room left stays active, so a large request in a block of its
    // own does not waste what the current block still holds.
    sync_active(p);
    kel_allocator_node_t *old = p->active;
    if (room(n) > room(old)) {
        activate(p, n);
        n = old;
    }
    n->next = p->full;
    p->full = n;
    return mem;
}

[[gnu::noinline]] void *palloc_slow(kel_pool_t *p, size_t size, size_t need) {
    if (need == 0) {
        // A zero-byte request still gets an address of its own.
        return size == 0 ? kel_palloc(p, kAlign) : pool_fail(p);
    }
    return palloc_block(p, size, need);
}

void unlink_child(kel_pool_t *p) {
    std::lock_guard<std::mutex> lock(p->parent->allocator->mutex);
    *p->ref = p->sibling;
    if (p->sibling) p->sibling->ref = p->ref;
}

kel_status_t pool_create(kel_pool_t **newpool, kel_pool_t *parent, kel_abortfunc_t abort_fn,
                         kel_allocator_t *allocator) {
    if (!newpool) return KEL_EINVAL;
    *newpool = nullptr;
    if (!abort_fn && parent) abort_fn = parent->abort_fn;
    bool owns = false;
    if (!allocator) {
        if (parent) {
            allocator = parent->allocator;
        } else {
            if (kel_allocator_create(&allocator) != KEL_SUCCESS) {
                if (abort_fn) abort_fn(KEL_ENOMEM);
                return KEL_ENOMEM;
            }
            owns = true;
        }
    }
    kel_allocator_node_t *node = kel_allocator_alloc(allocator, kPoolBlockPayload);
    if (!node) {
        if (owns) kel_allocator_destroy(allocator);
        if (abort_fn) abort_fn(KEL_ENOMEM);
        return KEL_ENOMEM;
    }
    auto *p = new (node->first_avail) kel_pool_t{};
    node->first_avail += kPoolRecordSize;
    p->parent = parent;
    p->allocator = allocator;
    p->abort_fn = abort_fn;
    activate(p, node);
    p->self = node;
    p->self_start = node->first_avail;
    poison_rest(node);
    p->owns_allocator = owns;
    if (parent) {
        std::lock_guard<std::mutex> lock(parent->allocator->mutex);
        p->sibling = parent->child;
        if (p->sibling) p->sibling->ref = &p->sibling;
        parent->child = p;
        p->ref = &parent->child;
    }
    *newpool = p;
    return KEL_SUCCESS;
}

// Gives all blocks back but the pool's own, keeping up to kPoolKeepBlocks standard ones.
void reset_memory(kel_pool_t *p) {
    kel_allocator_node_t *release = nullptr;
    p->active->next = p->full;
    for (kel_allocator_node_t *n = p->active, *next; n; n = next) {
        next = n->next;
        if (n == p->self) continue;
        if (n->index == kPoolBlockIndex && p->spare_count < kPoolKeepBlocks) {
            n->first_avail = reinterpret_cast<char *>(n) + kNodeSize;
            poison_rest(n);
            n->next = p->spare;
            p->spare = n;
            ++p->spare_count;
        } else {
            n->next = release;
            release = n;
        }
    }
    if (release) kel_allocator_free(p->allocator, release);
    p->self->first_avail = p->self_start;
    poison_rest(p->self);
    p->self->next = nullptr;
    activate(p, p->self);
    p->full = nullptr;
    p->cleanups = p->pre_cleanups = p->free_cleanups = nullptr;
}

Cleanup *new_cleanup(kel_pool_t *p) {
    Cleanup *c = p->free_cleanups;
    if (c) {
        p->free_cleanups = c->next;
        return c;
    }
    return static_cast<Cleanup *>(kel_palloc(p, sizeof(Cleanup)));
}

// Unlinks the most recent registration of (data, fn) from list; true if there was one.
bool kill_in(Cleanup **list, Cleanup **free_list, const void *data, kel_cleanup_fn_t fn) {
    for (Cleanup **pp = list; *pp; pp = &(*pp)->next) {
        Cleanup *c = *pp;
        if (c->data == data && c->plain == fn) {
            *pp = c->next;
            c->next = *free_list;
            *free_list = c;
            return true;
        }
    }
    return false;
}

}  // namespace

void *&kel::rt::pool_slot(kel_pool_t *p, PoolSlot slot) noexcept {
    return p->slots[static_cast<int>(slot)];
}

extern "C" KEL_EXPORT kel_status_t kel_allocator_create(kel_allocator_t **allocator) noexcept {
    if (!allocator) return KEL_EINVAL;
    *allocator = new (std::nothrow) kel_allocator_t;
    return *allocator ? KEL_SUCCESS : KEL_ENOMEM;
}

extern "C" KEL_EXPORT void kel_allocator_destroy(kel_allocator_t *allocator) noexcept {
    if (!allocator) return;
    auto release = [](kel_allocator_node_t *n) {
        while (n) {
            kel_allocator_node_t *next = n->next;
            unpoison_block(n);
            free(n);
            n = next;
        }
    };
    for (kel_allocator_node_t *list : allocator->exact) release(list);
    release(allocator->large);
    delete allocator;
}

extern "C" KEL_EXPORT kel_allocator_node_t *kel_allocator_alloc(kel_allocator_t *allocator,
                                                                kel_size_t size) noexcept {
    if (size > SIZE_MAX - kNodeSize - (kBoundary - 1)) return nullptr;
    size_t units = (size + kNodeSize + kBoundary - 1) / kBoundary;
    if (units > UINT32_MAX) return nullptr;
    auto index = static_cast<kel_uint32_t>(units);
    kel_allocator_node_t *n;
    {
        std::lock_guard<std::mutex> lock(allocator->mutex);
        n = take_free(allocator, index);
    }
    if (!n) {
        n = static_cast<kel_allocator_node_t *>(malloc(units * kBoundary));
        if (!n) return nullptr;
        n->index = index;
        n->endp = reinterpret_cast<char *>(n) + units * kBoundary;
    }
    unpoison_block(n);
    n->next = nullptr;
    n->ref = nullptr;
    n->free_index = 0;
    n->first_avail = reinterpret_cast<char *>(n) + kNodeSize;
    return n;
}

extern "C" KEL_EXPORT void kel_allocator_free(kel_allocator_t *allocator,
                                              kel_allocator_node_t *node) noexcept {
    kel_allocator_node_t *release = nullptr;
    {
        std::lock_guard<std::mutex> lock(allocator->mutex);
        while (node) {
            kel_allocator_node_t *next = node->next;
            size_t bytes = block_bytes(node);
            if (bytes <= KEL_ALLOCATOR_MAX_FREE - allocator->free_bytes) {
                kel_allocator_node_t **list =
                    node->index < kExactLists ? &allocator->exact[node->index] : &allocator->large;
                node->next = *list;
                *list = node;
                allocator->free_bytes += bytes;
                ASAN_POISON_MEMORY_REGION(reinterpret_cast<char *>(node) + kNodeSize,
                                          bytes - kNodeSize);
            } else {
                node->next = release;
                release = node;
            }
            node = next;
        }
    }
    // Blocks beyond the bound go back to the system outside the lock.
    while (release) {
        kel_allocator_node_t *next = release->next;
        unpoison_block(release);
        free(release);
        release = next;
    }
}

extern "C" KEL_EXPORT kel_status_t kel_pool_create(kel_pool_t **newpool,
                                                   kel_pool_t *parent) noexcept {
    return pool_create(newpool, parent, nullptr, nullptr);
}

extern "C" KEL_EXPORT kel_status_t kel_pool_create_ex(kel_pool_t **newpool, kel_pool_t *parent,
                                                      kel_abortfunc_t abort_fn,
                                                      kel_allocator_t *allocator) noexcept {
    return pool_create(newpool, parent, abort_fn, allocator);
}

extern "C" KEL_EXPORT void kel_pool_clear(kel_pool_t *p) noexcept {
    run_cleanups(p);
    reset_memory(p);
}

extern "C" KEL_EXPORT void kel_pool_destroy(kel_pool_t *p) noexcept {
    run_cleanups(p);
    if (p->parent) unlink_child(p);
    // The record lives in one of the blocks, so take what is needed before they go.
    kel_allocator_t *allocator = p->allocator;
    bool owns = p->owns_allocator;
    kel_allocator_node_t *all = p->active;
    all->next = p->full;
    if (p->spare) {
        kel_allocator_node_t *last = p->spare;
        while (last->next) last = last->next;
        last->next = all;
        all = p->spare;
    }
    kel_allocator_free(allocator, all);
    if (owns) kel_allocator_destroy(allocator);
}

extern "C" KEL_EXPORT kel_pool_t *kel_pool_parent_get(kel_pool_t *pool) noexcept {
    return pool->parent;
}

extern "C" KEL_EXPORT int kel_pool_is_ancestor(kel_pool_t *a, kel_pool_t *b) noexcept {
    for (; b; b = b->parent) {
        if (b == a) return 1;
    }
    return 0;
}

extern "C" KEL_EXPORT kel_allocator_t *kel_pool_allocator_get(kel_pool_t *pool) noexcept {
    return pool->allocator;
}

extern "C" KEL_EXPORT kel_abortfunc_t kel_pool_abort_get(kel_pool_t *pool) noexcept {
    return pool->abort_fn;
}

extern "C" KEL_EXPORT void *kel_palloc(kel_pool_t *p, kel_size_t size) noexcept {
    // need is 0 for a zero-byte request and for one so large that rounding wrapped; then
    // need - 1 is huge and both take the slow path.
    const size_t need = (size + kAlign - 1) & ~(kAlign - 1);
    char *mem = p->avail;
    if (need - 1 < static_cast<size_t>(p->limit - mem)) [[likely]] {
        p->avail = mem + need;
        ASAN_UNPOISON_MEMORY_REGION(mem, size);
        return mem;
    }
    return palloc_slow(p, size, need);
}

extern "C" KEL_EXPORT void *kel_pcalloc(kel_pool_t *p, kel_size_t size) noexcept {
    void *mem = kel_palloc(p, size);
    if (mem) memset(mem, 0, size);
    return mem;
}

extern "C" KEL_EXPORT void kel_pool_cleanup_register(kel_pool_t *p, const void *data,
                                                     kel_cleanup_fn_t plain_cleanup,
                                                     kel_cleanup_fn_t child_cleanup) noexcept {
    Cleanup *c = new_cleanup(p);
    if (!c) return;
    *c = Cleanup{p->cleanups, data, plain_cleanup, child_cleanup};
    p->cleanups = c;
}

extern "C" KEL_EXPORT void kel_pool_pre_cleanup_register(kel_pool_t *p, const void *data,
                                                         kel_cleanup_fn_t plain_cleanup) noexcept {
    Cleanup *c = new_cleanup(p);
    if (!c) return;
    *c = Cleanup{p->pre_cleanups, data, plain_cleanup, nullptr};
    p->pre_cleanups = c;
}

extern "C" KEL_EXPORT void kel_pool_cleanup_kill(kel_pool_t *p, const void *data,
                                                 kel_cleanup_fn_t cleanup) noexcept {
    if (!kill_in(&p->cleanups, &p->free_cleanups, data, cleanup)) {
        kill_in(&p->pre_cleanups, &p->free_cleanups, data, cleanup);
    }
}

extern "C" KEL_EXPORT kel_status_t kel_pool_cleanup_run(kel_pool_t *p, void *data,
                                                        kel_cleanup_fn_t cleanup) noexcept {
    kel_pool_cleanup_kill(p, data, cleanup);
    return cleanup(data);
}

extern "C" KEL_EXPORT kel_status_t kel_pool_cleanup_null(void *) noexcept {
    return KEL_SUCCESS;
}
