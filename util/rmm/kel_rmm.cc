// SPDX-License-Identifier: MIT
// The relocatable memory manager: best-fit allocation over two offset-ordered block lists kept
// inside a caller's region, so every process mapping the region can use the same offsets.
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "kel_rmm.h"

struct kel_rmm_t {
    kel_pool_t *pool;
    char *base;
    kel_size_t size;
    kel_rmm_lock_t lock;
};

namespace kel::rmm {
namespace {
namespace {

constexpr kel_size_t kAlign = KEL_RMM_ALIGNMENT;
constexpr kel_size_t kHdr = KEL_RMM_HDR_SIZE;
constexpr kel_size_t kBlk = KEL_RMM_BLOCK_HDR_SIZE;
static_assert(kHdr % kAlign == 0 && kBlk % kAlign == 0);
static_assert(KEL_RMM_MIN_REGION_SIZE == kHdr + kBlk);

using Hdr = kel_rmm_region_hdr_t;
using Blk = kel_rmm_block_hdr_t;

// n rounded up to the alignment, or 0 when that overflows (n itself is then above 0).
bool align_up(kel_size_t n, kel_size_t *out) noexcept {
    if (n > KEL_SIZE_MAX - (kAlign - 1)) return false;
    *out = KEL_RMM_ALIGN(n);
    return true;
}

bool valid_kind(int kind) noexcept {
    return kind >= KEL_RMM_LOCK_NONE && kind <= KEL_RMM_LOCK_WRITE;
}

// Holds the caller's lock for a scope. status() is KEL_EINVAL for an unknown kind, or the
// failure of taking the lock; release() gives the status of letting it go.
class Held {
  public:
    explicit Held(const kel_rmm_lock_t &lock) noexcept : lock_(lock) {
        rv_ = valid_kind(lock.kind) ? take() : KEL_EINVAL;
        held_ = rv_ == KEL_SUCCESS;
    }
    ~Held() { release(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    kel_status_t status() const noexcept { return rv_; }
    kel_status_t release() noexcept {
        if (!held_) return KEL_SUCCESS;
        held_ = false;
        switch (lock_.kind) {
            case KEL_RMM_LOCK_PROC_MUTEX:
                return kel_proc_mutex_unlock(lock_.handle.proc_mutex);
            case KEL_RMM_LOCK_THREAD_MUTEX:
                return kel_thread_mutex_unlock(lock_.handle.thread_mutex);
            case KEL_RMM_LOCK_READ:
            case KEL_RMM_LOCK_WRITE:
                return kel_thread_rwlock_unlock(lock_.handle.rwlock);
            default:
                return KEL_SUCCESS;
        }
    }

  private:
    kel_status_t take() noexcept {
        switch (lock_.kind) {
            case KEL_RMM_LOCK_PROC_MUTEX:
                return kel_proc_mutex_lock(lock_.handle.proc_mutex);
            case KEL_RMM_LOCK_THREAD_MUTEX:
                return kel_thread_mutex_lock(lock_.handle.thread_mutex);
            case KEL_RMM_LOCK_READ:
                return kel_thread_rwlock_rdlock(lock_.handle.rwlock);
            case KEL_RMM_LOCK_WRITE:
                return kel_thread_rwlock_wrlock(lock_.handle.rwlock);
            default:
                return KEL_SUCCESS;
        }
    }

    kel_rmm_lock_t lock_;
    kel_status_t rv_;
    bool held_;
};

// The blocks of a region as one process sees it. Every block header is reached through
// block(), which refuses offsets whose header would not lie inside the region, and every list
// step through next_of()/prev_of(), which refuse links that do not lead onwards.
class Region {
  public:
    explicit Region(kel_rmm_t *h) noexcept : base_(h->base), limit_(h->size) {}

    Hdr *hdr() const noexcept { return reinterpret_cast<Hdr *>(base_); }

    Blk *block(kel_size_t off) const noexcept {
        if (off < kHdr || off % kAlign != 0 || limit_ < kBlk || off > limit_ - kBlk) return nullptr;
        return reinterpret_cast<Blk *>(base_ + off);
    }

    // The next block of b's list, or 0 at its end (or where the link is damaged).
    kel_size_t next_of(kel_size_t b) const noexcept {
        kel_size_t n = block(b)->next;
        return n > b && block(n) ? n : 0;
    }

    char *payload(kel_size_t b) const noexcept { return base_ + b + kBlk; }

    // The offset of a free block of size s (taken out of nothing yet), or 0.
    kel_size_t find_fit(kel_size_t s) noexcept {
        kel_size_t best = 0, best_size = 0;
        for (kel_size_t b = first_valid(hdr()->first_free); b; b = next_of(b)) {
            const kel_size_t size = block(b)->size;
            if (size > limit_ - b) continue;  // damaged: it would reach past the region
            if (size == s) return b;
            if (size > s && (!best || size < best_size)) {
                best = b;
                best_size = size;
            }
        }
        if (best && best_size - s > kBlk) split(best, s);
        return best;
    }

    // Makes the first s bytes of free block b a block of their own; the rest stays free
    // behind it.
    void split(kel_size_t b, kel_size_t s) noexcept {
        Blk *bb = block(b);
        const kel_size_t rest = b + s;
        Blk *rb = reinterpret_cast<Blk *>(base_ + rest);
        rb->size = bb->size - s;
        rb->prev = b;
        rb->next = bb->next;
        if (Blk *after = block(bb->next)) after->prev = rest;
        bb->size = s;
        bb->next = rest;
    }

    // The last block of the list from head below b, or 0.
    kel_size_t place_in(kel_size_t head, kel_size_t b) const noexcept {
        kel_size_t p = 0;
        for (kel_size_t m = first_valid(head); m && m < b; m = next_of(m)) p = m;
        return p;
    }

    // Moves b from the free list to the used list.
    void to_used(kel_size_t b) noexcept {
        unlink(b, &hdr()->first_free);
        link(b, &hdr()->first_used, place_in(hdr()->first_used, b), false);
    }

    // Moves used block b to the free list, whose last block below b is p (0: none), merging
    // it with a free neighbour that touches it.
    void to_free(kel_size_t b, kel_size_t p) noexcept {
        unlink(b, &hdr()->first_used);
        link(b, &hdr()->first_free, p, true);
    }

    // Whether b is a used block: inside the region, not inside free space, with list
    // neighbours that point back at it. On success *free_pred is the last free block below b.
    bool is_used(kel_size_t b, kel_size_t *free_pred) const noexcept {
        const Blk *bb = block(b);
        if (!bb || bb->size < kBlk || bb->size > limit_ - b) return false;
        if (bb->prev == 0) {
            if (hdr()->first_used != b) return false;
        } else {
            const Blk *pb = block(bb->prev);
            if (bb->prev >= b || !pb || pb->next != b || pb->size > b - bb->prev) return false;
        }
        if (bb->next != 0) {
            const Blk *nb = block(bb->next);
            if (bb->next < b + bb->size || !nb || nb->prev != b) return false;
        }
        const kel_size_t p = place_in(hdr()->first_free, b);
        if (p && p + block(p)->size > b) return false;  // inside a free block
        const kel_size_t after = p ? next_of(p) : first_valid(hdr()->first_free);
        if (after == b) return false;  // a free block itself
        *free_pred = p;
        return true;
    }

  private:
    kel_size_t first_valid(kel_size_t head) const noexcept { return block(head) ? head : 0; }

    void unlink(kel_size_t b, kel_size_t *head) noexcept {
        Blk *bb = block(b);
        if (Blk *pb = block(bb->prev))
            pb->next = bb->next;
        else
            *head = bb->next;
        if (Blk *nb = block(bb->next)) nb->prev = bb->prev;
    }

    // Links b into the list from head behind p (0: first). Into the free list, a block that
    // touches its neighbour merges with it.
    void link(kel_size_t b, kel_size_t *head, kel_size_t p, bool merge) noexcept {
        Blk *bb = block(b);
        kel_size_t cur = b;
        if (!p) {
            bb->next = *head;
            bb->prev = 0;
            *head = b;
        } else if (Blk *pb = block(p); merge && p + pb->size == b) {
            pb->size += bb->size;
            cur = p;
        } else {
            bb->next = pb->next;
            bb->prev = p;
            pb->next = b;
        }
        Blk *cb = block(cur);
        Blk *nb = block(cb->next);
        if (!nb) return;
        if (merge && cur + cb->size == cb->next) {
            cb->size += nb->size;
            cb->next = nb->next;
            if (Blk *after = block(nb->next)) after->prev = cur;
        } else {
            nb->prev = cur;
        }
    }

    char *base_;
    kel_size_t limit_;
};

bool aligned_region(const void *membuf) noexcept {
    return reinterpret_cast<uintptr_t>(membuf) % alignof(kel_size_t) == 0;
}

kel_status_t make_handle(kel_rmm_t **rmm, const kel_rmm_lock_t &lock, void *membuf, kel_size_t size,
                         kel_pool_t *p) noexcept {
    auto *h = static_cast<kel_rmm_t *>(kel_pcalloc(p, sizeof(kel_rmm_t)));
    if (!h) return KEL_ENOMEM;
    h->pool = p;
    h->base = static_cast<char *>(membuf);
    h->size = size;
    h->lock = lock;
    *rmm = h;
    return KEL_SUCCESS;
}

// Under the lock: the block size for n bytes, a block of it moved to the used list, and its
// offset (0: none).
kel_size_t malloc_locked(Region &r, kel_size_t n) noexcept {
    kel_size_t rounded;
    if (!align_up(n, &rounded) || rounded > KEL_SIZE_MAX - kBlk) return 0;
    const kel_size_t b = r.find_fit(rounded + kBlk);
    if (b) r.to_used(b);
    return b;
}

kel_rmm_off_t allocate(kel_rmm_t *rmm, kel_size_t n, bool zero) noexcept {
    if (!rmm) return 0;
    Held held(rmm->lock);
    if (held.status() != KEL_SUCCESS) return 0;
    Region r(rmm);
    const kel_size_t b = malloc_locked(r, n);
    if (!b) return 0;
    if (zero) memset(r.payload(b), 0, KEL_RMM_ALIGN(n));
    return b + kBlk;
}

constexpr kel_rmm_lock_t kNoLock = {KEL_RMM_LOCK_NONE, {nullptr}};

}  // namespace
}  // namespace
}  // namespace kel::rmm

namespace rmm = kel::rmm;

extern "C" KEL_EXPORT kel_status_t kel_rmm_init(kel_rmm_t **rmm, kel_rmm_lock_t *lock, void *membuf,
                                                kel_size_t memsize, kel_pool_t *p) noexcept {
    if (!rmm || !membuf || !p || memsize < KEL_RMM_MIN_REGION_SIZE || !rmm::aligned_region(membuf))
        return KEL_EINVAL;
    const kel_rmm_lock_t &l = lock ? *lock : rmm::kNoLock;
    rmm::Held held(l);
    if (held.status() != KEL_SUCCESS) return held.status();
    kel_status_t rv = rmm::make_handle(rmm, l, membuf, memsize, p);
    if (rv != KEL_SUCCESS) return rv;
    rmm::Region r(*rmm);
    *r.hdr() = {memsize, 0, rmm::kHdr};
    *r.block(rmm::kHdr) = {memsize - rmm::kHdr, 0, 0};
    return held.release();
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_attach(kel_rmm_t **rmm, kel_rmm_lock_t *lock,
                                                  void *membuf, kel_pool_t *p) noexcept {
    if (!rmm || !membuf || !p || !rmm::aligned_region(membuf)) return KEL_EINVAL;
    const kel_rmm_lock_t &l = lock ? *lock : rmm::kNoLock;
    if (!rmm::valid_kind(l.kind)) return KEL_EINVAL;
    const kel_size_t size = static_cast<const kel_rmm_region_hdr_t *>(membuf)->region_size;
    return rmm::make_handle(rmm, l, membuf, size, p);
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_detach(kel_rmm_t *) noexcept {
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_destroy(kel_rmm_t *rmm) noexcept {
    if (!rmm) return KEL_EINVAL;
    rmm::Held held(rmm->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    rmm::Region r(rmm);
    kel_rmm_region_hdr_t *hdr = r.hdr();
    for (kel_size_t head : {hdr->first_used, hdr->first_free}) {
        for (kel_size_t b = r.block(head) ? head : 0; b;) {
            const kel_size_t next = r.next_of(b);
            r.block(b)->prev = r.block(b)->next = 0;
            b = next;
        }
    }
    *hdr = {0, 0, 0};
    rmm->size = 0;
    return held.release();
}

extern "C" KEL_EXPORT kel_rmm_off_t kel_rmm_malloc(kel_rmm_t *rmm, kel_size_t reqsize) noexcept {
    return rmm::allocate(rmm, reqsize, false);
}

extern "C" KEL_EXPORT kel_rmm_off_t kel_rmm_calloc(kel_rmm_t *rmm, kel_size_t reqsize) noexcept {
    return rmm::allocate(rmm, reqsize, true);
}

extern "C" KEL_EXPORT kel_rmm_off_t kel_rmm_realloc(kel_rmm_t *rmm, void *entity,
                                                    kel_size_t reqsize) noexcept {
    if (!rmm) return 0;
    if (!entity) return kel_rmm_malloc(rmm, reqsize);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(entity);
    const uintptr_t base = reinterpret_cast<uintptr_t>(rmm->base);
    if (addr < base + rmm::kHdr + rmm::kBlk) return 0;
    const kel_size_t old = addr - base - rmm::kBlk;
    rmm::Held held(rmm->lock);
    if (held.status() != KEL_SUCCESS) return 0;
    rmm::Region r(rmm);
    kel_size_t free_pred;
    if (!r.is_used(old, &free_pred)) return 0;
    const kel_size_t b = rmm::malloc_locked(r, reqsize);
    if (!b) return 0;
    const kel_size_t old_payload = r.block(old)->size - rmm::kBlk;
    const kel_size_t copy =
        KEL_RMM_ALIGN(reqsize) < old_payload ? KEL_RMM_ALIGN(reqsize) : old_payload;
    memcpy(r.payload(b), r.payload(old), copy);
    // The allocation may have split the free block just below the old one.
    if (r.is_used(old, &free_pred)) r.to_free(old, free_pred);
    return b + rmm::kBlk;
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_free(kel_rmm_t *rmm, kel_rmm_off_t entity) noexcept {
    if (!rmm || entity < rmm::kHdr + rmm::kBlk) return KEL_EINVAL;
    rmm::Held held(rmm->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    rmm::Region r(rmm);
    kel_size_t free_pred;
    if (!r.is_used(entity - rmm::kBlk, &free_pred)) return KEL_EINVAL;
    r.to_free(entity - rmm::kBlk, free_pred);
    return held.release();
}

extern "C" KEL_EXPORT void *kel_rmm_addr_get(kel_rmm_t *rmm, kel_rmm_off_t entity) noexcept {
    return rmm ? rmm->base + entity : nullptr;
}

extern "C" KEL_EXPORT kel_rmm_off_t kel_rmm_offset_get(kel_rmm_t *rmm, void *entity) noexcept {
    if (!rmm) return 0;
    return reinterpret_cast<uintptr_t>(entity) - reinterpret_cast<uintptr_t>(rmm->base);
}

extern "C" KEL_EXPORT kel_size_t kel_rmm_overhead_get(int n) noexcept {
    const kel_size_t blocks = n > 0 ? static_cast<kel_size_t>(n) : 0;
    return rmm::kHdr + (rmm::kBlk + rmm::kAlign) * blocks;
}
