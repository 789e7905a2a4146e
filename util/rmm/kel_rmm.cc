// SPDX-License-Identifier: MIT
// The relocatable memory manager: best-fit allocation over two offset-ordered block lists kept
// inside a caller's region, so every process mapping the region can use the same offsets. The
// lists and headers are what every process reads; an index in the free blocks' payloads
// (kel_rmm_index.cc) finds the best fit and a freed block's place in the free list without
// walking the lists, and the lists are walked only when the index is missing or damaged.
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "kel_rmm.h"
#include "kel_rmm_internal.h"
#include "scoped_internal.h"

struct kel_rmm_t {
    kel_pool_t *pool;
    char *base;
    kel_size_t size;
    kel_rmm_lock_t lock;
};

namespace kel::rmm {
namespace {

// n rounded up to the alignment, or false when that overflows.
bool align_up(kel_size_t n, kel_size_t *out) noexcept {
    if (n > KEL_SIZE_MAX - (kAlign - 1)) return false;
    *out = KEL_RMM_ALIGN(n);
    return true;
}

bool valid_kind(int kind) noexcept {
    return kind >= KEL_RMM_LOCK_NONE && kind <= KEL_RMM_LOCK_WRITE;
}

// The caller's lock as the scope guard takes it: the call its kind names, KEL_EINVAL for a kind
// that is none of them.
struct CallerLock {
    kel_rmm_lock_t held;
    kel_status_t lock() const noexcept {
        switch (held.kind) {
            case KEL_RMM_LOCK_NONE:
                return KEL_SUCCESS;
            case KEL_RMM_LOCK_PROC_MUTEX:
                return kel_proc_mutex_lock(held.handle.proc_mutex);
            case KEL_RMM_LOCK_THREAD_MUTEX:
                return kel_thread_mutex_lock(held.handle.thread_mutex);
            case KEL_RMM_LOCK_READ:
                return kel_thread_rwlock_rdlock(held.handle.rwlock);
            case KEL_RMM_LOCK_WRITE:
                return kel_thread_rwlock_wrlock(held.handle.rwlock);
            default:
                return KEL_EINVAL;
        }
    }
    kel_status_t unlock() const noexcept {
        switch (held.kind) {
            case KEL_RMM_LOCK_PROC_MUTEX:
                return kel_proc_mutex_unlock(held.handle.proc_mutex);
            case KEL_RMM_LOCK_THREAD_MUTEX:
                return kel_thread_mutex_unlock(held.handle.thread_mutex);
            case KEL_RMM_LOCK_READ:
            case KEL_RMM_LOCK_WRITE:
                return kel_thread_rwlock_unlock(held.handle.rwlock);
            default:
                return KEL_SUCCESS;
        }
    }
};

using Held = kel::rt::Guard<CallerLock>;

// The lists of a region and the moves between them, as the rules define them; the index is
// told of every change to the free list.
class Region {
  public:
    explicit Region(kel_rmm_t *h) noexcept : v_(h->base, h->size), index_(v_) {}

    const View &view() const noexcept { return v_; }
    Hdr *hdr() const noexcept { return v_.hdr(); }
    char *payload(kel_size_t b) const noexcept { return v_.payload(b); }

    // Finds the index, and builds it where it is missing; to be called before the region is
    // changed (a call that ends refused must change nothing, not even the index).
    void prepare() noexcept {
        usable_ = index_.find();
        if (!usable_) rebuild();
    }
    // Finds the index for a call that reads only until it knows it will change the region.
    void look() noexcept { usable_ = index_.find(); }
    // Whether look() found the index whole (or not needed).
    bool usable() const noexcept { return usable_; }

    // The free block for block size s (taken out of nothing yet), split as the rules say,
    // moved to the used list; its offset, or 0.
    kel_size_t take(kel_size_t s) noexcept {
        const kel_size_t b = choose(s);
        if (!b) return 0;
        Blk *bb = v_.block(b);
        const kel_size_t end = b + bb->size;  // the block after it, used or the region's end
        const kel_size_t free_after = bb->next;
        const bool splits = bb->size - s > kBlk;
        // A rest that can hold a node takes the block's place in the index.
        const bool takes_place = splits && Index::holds_node(bb->size - s);
        if (usable_) {
            if (takes_place)
                index_.splitting(b);
            else
                index_.removing(b);
        }
        const kel_size_t rest = splits ? split(b, s) : 0;
        const kel_size_t p = used_pred(b, end, free_after);
        unlink(b, &hdr()->first_free);
        link(b, &hdr()->first_used, p, false);
        if (usable_) {
            if (takes_place)
                index_.split_done(rest);
            else if (rest)
                index_.inserted(rest);
            kel_size_t last;
            if (index_.last_used(&last) && b > last) index_.set_last_used(b);
            if (index_.broken()) rebuild();
        }
        return b;
    }

    // Moves used block b to the free list, whose last block below b is p (0: none), merging it
    // with a free neighbour that touches it.
    void give_back(kel_size_t b, kel_size_t p) noexcept {
        Blk *bb = v_.block(b);
        if (usable_) {
            kel_size_t last;
            if (index_.last_used(&last) && last == b) index_.set_last_used(bb->prev);
        }
        unlink(b, &hdr()->first_used);
        const kel_size_t n = p ? v_.block(p)->next : hdr()->first_free;  // the free block after b
        const bool with_p = p && p + v_.block(p)->size == b;
        const bool with_n = v_.block(n) && b + bb->size == n;
        // A node that the merge leaves where it was in the offset order stays in the offset
        // treap: p growing over b, or b taking over n's node (no free block lies between them,
        // as none does between a split block and its rest). The rest is removed and put back.
        const bool p_grows = with_p && Index::holds_node(v_.block(p)->size);
        const bool b_takes_n = !with_p && with_n && Index::holds_node(v_.block(n)->size);
        if (usable_) {
            if (with_n && !b_takes_n) index_.removing(n);
            if (p_grows)
                index_.growing(p);
            else if (b_takes_n)
                index_.splitting(n);
            else if (with_p)
                index_.removing(p);
        }
        link(b, &hdr()->first_free, p, true);
        if (usable_) {
            if (p_grows)
                index_.grown(p);
            else if (b_takes_n)
                index_.split_done(b);
            else
                index_.inserted(with_p ? p : b);
            if (index_.broken()) rebuild();
        }
    }

    // Whether b is a used block: inside the region, not inside free space, with list
    // neighbours that point back at it. On success *free_pred is the last free block below b.
    // Reads only.
    bool is_used(kel_size_t b, kel_size_t *free_pred) noexcept {
        const Blk *bb = v_.block(b);
        if (!bb || bb->size < kBlk || bb->size > v_.limit() - b) return false;
        if (bb->prev == 0) {
            if (hdr()->first_used != b) return false;
        } else {
            const Blk *pb = v_.block(bb->prev);
            if (bb->prev >= b || !pb || pb->next != b || pb->size > b - bb->prev) return false;
        }
        if (bb->next != 0) {
            const Blk *nb = v_.block(bb->next);
            if (bb->next < b + bb->size || !nb || nb->prev != b) return false;
        }
        // Links that point back prove nothing by themselves: a free block's do too. Only the
        // used list holds two blocks that touch, and only it starts at first_used; a block
        // shown used that way may take its free neighbour's word for its place in the free
        // list. Any other is looked up in the free list, where a free one is found.
        const bool touches = (bb->prev && bb->prev + v_.block(bb->prev)->size == b) ||
                             (bb->next && b + bb->size == bb->next);
        const bool shown_used = touches || (bb->prev == 0 && hdr()->first_used == b);
        kel_size_t p = 0;
        if (!(shown_used && neighbour_pred(b, &p)) &&
            !(usable_ && index_.present() && index_pred(b, &p)))
            p = place_in(hdr()->first_free, b);
        if (p && p + v_.block(p)->size > b) return false;  // inside a free block
        const kel_size_t after = p ? v_.next_of(p) : v_.first_of(hdr()->first_free);
        if (after == b) return false;  // a free block itself
        *free_pred = p;
        return true;
    }

  private:
    void rebuild() noexcept {
        index_.rebuild();
        usable_ = !index_.broken();
    }

    // The free block for block size s: from the index, checked against the lists (and the
    // index rebuilt once if it names none that can serve), else by walking the free list.
    kel_size_t choose(kel_size_t s) noexcept {
        for (int tries = 0; usable_ && index_.present() && tries < 2; ++tries) {
            const kel_size_t b = index_.fit(s);
            if (!index_.broken() && (!b || fits(b, s))) return b;
            rebuild();
        }
        return walk_fit(s);
    }

    // Whether free block b of the index can serve block size s. (That it is free the index
    // answers for: a block leaves the index as it leaves the free list, and a block in use
    // never carries a node's tag.)
    bool fits(kel_size_t b, kel_size_t s) const noexcept {
        return v_.sane(b) && v_.block(b)->size >= s;
    }

    // Whether b's free-list neighbours point back at it.
    bool in_free_list(kel_size_t b) const noexcept {
        const Blk *bb = v_.block(b);
        if (bb->prev == 0 ? hdr()->first_free != b
                          : !v_.block(bb->prev) || v_.block(bb->prev)->next != b)
            return false;
        return bb->next == 0 || (v_.block(bb->next) && v_.block(bb->next)->prev == b);
    }

    // The last free block below b, which is known to be used, when a physical neighbour of b
    // shows it: free blocks never touch, so the space between b's predecessor in the used list
    // and b is one free block, or else the block after b, when free, has it as its predecessor
    // in the free list. False when both neighbours are used. (For a free b the same reasoning
    // would name a used block: the caller must know b is used.)
    bool neighbour_pred(kel_size_t b, kel_size_t *out) const noexcept {
        const Blk *bb = v_.block(b);
        const kel_size_t gap = bb->prev ? bb->prev + v_.block(bb->prev)->size : kHdr;
        if (gap < b) {
            if (!v_.sane(gap) || gap + v_.block(gap)->size != b || !in_free_list(gap)) return false;
            *out = gap;
            return true;
        }
        const kel_size_t n = b + bb->size;
        if (n == bb->next || !v_.sane(n) || !in_free_list(n)) return false;
        const kel_size_t p = v_.block(n)->prev;
        if (p >= b || (p && !v_.sane(p))) return false;
        *out = p;
        return true;
    }

    // The free block below b the index names, checked against the lists: true when it is one.
    bool index_pred(kel_size_t b, kel_size_t *out) noexcept {
        const kel_size_t p = index_.free_pred(b);
        if (index_.broken()) return false;
        const kel_size_t after = p ? v_.block(p)->next : hdr()->first_free;
        if (p && (p >= b || !in_free_list(p))) return false;
        if (after != 0 && after < b) return false;
        *out = p;
        return true;
    }

    // The free block for block size s, found by walking the free list: an exact fit at once,
    // else the smallest above s, the first met among equal sizes.
    kel_size_t walk_fit(kel_size_t s) const noexcept {
        kel_size_t best = 0, best_size = 0;
        for (kel_size_t b = v_.first_of(hdr()->first_free); b; b = v_.next_of(b)) {
            const kel_size_t size = v_.block(b)->size;
            if (size > v_.limit() - b) continue;  // damaged: it would reach past the region
            if (size == s) return b;
            if (size > s && (!best || size < best_size)) {
                best = b;
                best_size = size;
            }
        }
        return best;
    }

    // Makes the first s bytes of free block b a block of their own; the rest stays free
    // behind it. Gives the rest's offset.
    kel_size_t split(kel_size_t b, kel_size_t s) noexcept {
        Blk *bb = v_.block(b);
        const kel_size_t rest = b + s;
        Blk *rb = v_.block(rest);
        rb->size = bb->size - s;
        rb->prev = b;
        rb->next = bb->next;
        if (Blk *after = v_.block(bb->next)) after->prev = rest;
        bb->size = s;
        bb->next = rest;
        return rest;
    }

    // The last block of the list from head below b, or 0.
    kel_size_t place_in(kel_size_t head, kel_size_t b) const noexcept {
        kel_size_t p = 0;
        for (kel_size_t m = v_.first_of(head); m && m < b; m = v_.next_of(m)) p = m;
        return p;
    }

    // The last used block below free block b, whose bytes end at end and whose successor in the
    // free list was free_after: no free block touches a free one, so the block at end is used
    // (or the region ends there), and its predecessor in the used list is b's. At the region's
    // end the index knows the last used block. What the lists do not confirm is found by
    // walking the used list.
    kel_size_t used_pred(kel_size_t b, kel_size_t end, kel_size_t free_after) noexcept {
        const kel_size_t head = hdr()->first_used;
        kel_size_t p;
        if (const Blk *nb = v_.block(end); nb && end != free_after) {
            p = nb->prev;
            const bool ok = p == 0 ? head == end : p < b && v_.block(p) && v_.block(p)->next == end;
            if (ok) return p;
        } else if (usable_ && index_.last_used(&p)) {
            const bool ok = p == 0 ? head == 0 : p < b && v_.block(p) && v_.block(p)->next == 0;
            if (ok) return p;
        }
        return place_in(head, b);
    }

    void unlink(kel_size_t b, kel_size_t *head) noexcept {
        Blk *bb = v_.block(b);
        if (Blk *pb = v_.block(bb->prev))
            pb->next = bb->next;
        else
            *head = bb->next;
        if (Blk *nb = v_.block(bb->next)) nb->prev = bb->prev;
    }

    // Links b into the list from head behind p (0: first). Into the free list, a block that
    // touches its neighbour merges with it.
    void link(kel_size_t b, kel_size_t *head, kel_size_t p, bool merge) noexcept {
        Blk *bb = v_.block(b);
        kel_size_t cur = b;
        if (!p) {
            bb->next = *head;
            bb->prev = 0;
            *head = b;
        } else if (Blk *pb = v_.block(p); merge && p + pb->size == b) {
            pb->size += bb->size;
            cur = p;
        } else {
            bb->next = pb->next;
            bb->prev = p;
            pb->next = b;
        }
        Blk *cb = v_.block(cur);
        Blk *nb = v_.block(cb->next);
        if (!nb) return;
        if (merge && cur + cb->size == cb->next) {
            cb->size += nb->size;
            cb->next = nb->next;
            if (Blk *after = v_.block(nb->next)) after->prev = cur;
        } else {
            nb->prev = cur;
        }
    }

    View v_;
    Index index_;
    bool usable_ = false;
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
    r.prepare();
    return r.take(rounded + kBlk);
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
    if (rv != KEL_SUCCESS) return held.finish(rv);
    rmm::Region r(*rmm);
    *r.hdr() = {memsize, 0, rmm::kHdr};
    *r.view().block(rmm::kHdr) = {memsize - rmm::kHdr, 0, 0};
    r.prepare();
    return held.finish(KEL_SUCCESS);
}

// Attach changes nothing in a region whose index is present; one formatted without it (or
// with it damaged) is indexed here, under the caller's lock.
extern "C" KEL_EXPORT kel_status_t kel_rmm_attach(kel_rmm_t **rmm, kel_rmm_lock_t *lock,
                                                  void *membuf, kel_pool_t *p) noexcept {
    if (!rmm || !membuf || !p || !rmm::aligned_region(membuf)) return KEL_EINVAL;
    const kel_rmm_lock_t &l = lock ? *lock : rmm::kNoLock;
    if (!rmm::valid_kind(l.kind)) return KEL_EINVAL;
    const kel_size_t size = static_cast<const kel_rmm_region_hdr_t *>(membuf)->region_size;
    const kel_status_t rv = rmm::make_handle(rmm, l, membuf, size, p);
    if (rv != KEL_SUCCESS || size < KEL_RMM_MIN_REGION_SIZE) return rv;
    rmm::Region r(*rmm);
    r.look();
    if (r.usable()) return KEL_SUCCESS;
    rmm::Held held(l);
    if (held.status() != KEL_SUCCESS) return held.status();
    r.prepare();
    return held.finish(KEL_SUCCESS);
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_detach(kel_rmm_t *) noexcept {
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_destroy(kel_rmm_t *rmm) noexcept {
    if (!rmm) return KEL_EINVAL;
    rmm::Held held(rmm->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    rmm::Region r(rmm);
    const rmm::View &v = r.view();
    kel_rmm_region_hdr_t *hdr = r.hdr();
    for (kel_size_t head : {hdr->first_used, hdr->first_free}) {
        for (kel_size_t b = v.first_of(head); b;) {
            const kel_size_t next = v.next_of(b);
            v.block(b)->prev = v.block(b)->next = 0;
            b = next;
        }
    }
    *hdr = {0, 0, 0};
    rmm->size = 0;
    return held.finish(KEL_SUCCESS);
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
    r.look();
    kel_size_t free_pred;
    if (!r.is_used(old, &free_pred)) return 0;
    const kel_size_t b = rmm::malloc_locked(r, reqsize);
    if (!b) return 0;
    const kel_size_t old_payload = r.view().block(old)->size - rmm::kBlk;
    const kel_size_t copy =
        KEL_RMM_ALIGN(reqsize) < old_payload ? KEL_RMM_ALIGN(reqsize) : old_payload;
    memcpy(r.payload(b), r.payload(old), copy);
    // The allocation may have split the free block just below the old one.
    if (r.is_used(old, &free_pred)) r.give_back(old, free_pred);
    return b + rmm::kBlk;
}

extern "C" KEL_EXPORT kel_status_t kel_rmm_free(kel_rmm_t *rmm, kel_rmm_off_t entity) noexcept {
    if (!rmm || entity < rmm::kHdr + rmm::kBlk) return KEL_EINVAL;
    rmm::Held held(rmm->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    rmm::Region r(rmm);
    // Nothing is written before the offset is known to be a used block's: a refused free
    // leaves the region as it was.
    r.look();
    kel_size_t free_pred;
    if (!r.is_used(entity - rmm::kBlk, &free_pred)) return held.finish(KEL_EINVAL);
    if (!r.usable()) r.prepare();
    r.give_back(entity - rmm::kBlk, free_pred);
    return held.finish(KEL_SUCCESS);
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
