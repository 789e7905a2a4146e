// SPDX-License-Identifier: MIT
// Private view of the relocatable memory manager's region, shared by its list algorithm
// (kel_rmm.cc) and the index that makes its searches logarithmic (kel_rmm_index.cc).
#ifndef KEL_UTIL_RMM_KEL_RMM_INTERNAL_H
#define KEL_UTIL_RMM_KEL_RMM_INTERNAL_H

#include "kel_rmm.h"

namespace kel::rmm {

inline constexpr kel_size_t kAlign = KEL_RMM_ALIGNMENT;
inline constexpr kel_size_t kHdr = KEL_RMM_HDR_SIZE;
inline constexpr kel_size_t kBlk = KEL_RMM_BLOCK_HDR_SIZE;
static_assert(kHdr % kAlign == 0 && kBlk % kAlign == 0);
static_assert(KEL_RMM_MIN_REGION_SIZE == kHdr + kBlk);

using Hdr = kel_rmm_region_hdr_t;
using Blk = kel_rmm_block_hdr_t;

// The blocks of a region as one process sees it. Every block header is reached through
// block(), which refuses offsets whose header would not lie inside the region, and every list
// step through next_of(), which refuses links that do not lead onwards.
class View {
  public:
    View(char *base, kel_size_t limit) noexcept : base_(base), limit_(limit) {}

    Hdr *hdr() const noexcept { return reinterpret_cast<Hdr *>(base_); }
    kel_size_t limit() const noexcept { return limit_; }

    Blk *block(kel_size_t off) const noexcept {
        if (off < kHdr || off % kAlign != 0 || limit_ < kBlk || off > limit_ - kBlk) return nullptr;
        return reinterpret_cast<Blk *>(base_ + off);
    }

    // The next block of b's list, or 0 at its end (or where the link is damaged).
    kel_size_t next_of(kel_size_t b) const noexcept {
        const kel_size_t n = block(b)->next;
        return n > b && block(n) ? n : 0;
    }

    // The first block of the list from head, or 0.
    kel_size_t first_of(kel_size_t head) const noexcept { return block(head) ? head : 0; }

    // Whether block b's size keeps it inside the region.
    bool sane(kel_size_t b) const noexcept {
        const Blk *bb = block(b);
        return bb && bb->size >= kBlk && bb->size <= limit_ - b;
    }

    // The header at b, which the caller has checked lies inside the region.
    Blk *raw(kel_size_t b) const noexcept { return reinterpret_cast<Blk *>(base_ + b); }

    char *payload(kel_size_t b) const noexcept { return base_ + b + kBlk; }
    kel_size_t *words(kel_size_t b) const noexcept {
        return reinterpret_cast<kel_size_t *>(payload(b));
    }

  private:
    char *base_;
    kel_size_t limit_;
};

// The index of the free blocks, kept in their payloads so that every process mapping the region
// sees it (see kel_rmm_index.cc for the rules). It changes no block header and no list: the
// list algorithm moves blocks as it always has, and tells the index before a free block leaves
// the free list or changes its size (removing) and once a block is in the free list with its
// final size (inserted).
class Index {
  public:
    explicit Index(const View &v) noexcept : v_(v) {}

    // Finds the index: true when it can be used (present and whole, or not needed because no
    // free block can hold it). Reads only.
    bool find() noexcept;
    // Builds it anew from the free list (and the used list's end).
    void rebuild() noexcept;
    // True once something found the index damaged; it must be rebuilt before it is used again.
    bool broken() const noexcept { return broken_; }
    // Whether there is an index to ask (false: no free block is big enough to hold one, and
    // fit and free_pred must be found by walking the free list).
    bool present() const noexcept { return anchor_ != 0; }

    // The free block the rules choose for a block of s bytes (the smallest of size s or above,
    // the lowest offset among equal sizes), or 0.
    kel_size_t fit(kel_size_t s) noexcept;
    // The last free block below offset b, or 0.
    kel_size_t free_pred(kel_size_t b) noexcept;
    // The last used block of the region, as far as the index knows (when it has an anchor).
    bool last_used(kel_size_t *out) const noexcept;
    void set_last_used(kel_size_t b) noexcept;

    void removing(kel_size_t x) noexcept;
    void inserted(kel_size_t x) noexcept;
    // A split of free block b that leaves the rest free and big enough to hold a node (see
    // holds_node): the rest takes b's place in the offset order, and in the offset treap. Called
    // before the split (for b) and once the rest is linked (for the rest). A block freed just
    // below free block b that merges with it takes b's place the same way.
    void splitting(kel_size_t b) noexcept;
    void split_done(kel_size_t rest) noexcept;
    // Free block x, which holds a node, grows where it is (a block freed behind it merges
    // into it): called before its size changes and once it has.
    void growing(kel_size_t x) noexcept;
    void grown(kel_size_t x) noexcept;
    // Whether a free block of size bytes holds a node.
    static bool holds_node(kel_size_t size) noexcept;

    // For tests: null when the index found by find() agrees with the lists in every respect
    // (each big free block a node of both treaps, in order, with its masks; the anchor right),
    // else what is wrong. scratch holds cap offsets. Reads only.
    const char *check(kel_size_t *scratch, kel_size_t cap) noexcept;

    struct Anchor;

  private:
    kel_size_t *node(kel_size_t b) noexcept;
    Anchor *anchor() const noexcept;
    kel_size_t lead_end() const noexcept;
    unsigned run_mask(kel_size_t from, kel_size_t skip, kel_size_t skip_too) const noexcept;
    unsigned mask_of(kel_size_t g) noexcept;
    void set_mask(kel_size_t g, unsigned own) noexcept;
    kel_size_t first_in_run(kel_size_t from, unsigned cls) const noexcept;
    void place_anchor(kel_size_t at, const Anchor &a) noexcept;
    void make_anchor(kel_size_t at) noexcept;

    template <bool kBySize>
    bool before(kel_size_t a, kel_size_t b) const noexcept;
    template <bool kBySize>
    void t_insert(kel_size_t x) noexcept;
    template <bool kBySize>
    void t_erase(kel_size_t x) noexcept;
    kel_size_t owner(kel_size_t x) noexcept;
    kel_size_t *o_link(kel_size_t b) noexcept;
    template <bool kAbove>
    kel_size_t o_near(kel_size_t key) noexcept;
    kel_size_t o_pred(kel_size_t key) noexcept;
    kel_size_t o_succ(kel_size_t key) noexcept;
    kel_size_t o_first_with(kel_size_t t, unsigned bit, int depth) noexcept;
    void o_pull(kel_size_t t) noexcept;
    void o_raise(kel_size_t g, unsigned bits) noexcept;

    bool s_less(kel_size_t a, kel_size_t b) const noexcept;
    kel_size_t s_lower_bound(kel_size_t s) noexcept;

    const View &v_;
    kel_size_t anchor_ = 0;  // the block holding the anchor, 0: none
    bool broken_ = false;
    // The anchor of a call that took the last big free block out, until it puts one back (a
    // malloc splitting it): kAnchorWords words, held = whether they are.
    kel_size_t held_anchor_[5] = {};
    bool held_ = false;
    kel_size_t spare_[5] = {};  // what node() gives for a block that holds none
    // The node the last size search found and the link that points at it.
    kel_size_t found_ = 0;
    kel_size_t *found_link_ = nullptr;
    // A split under way: the block split, its node's words, the link that pointed at it, and
    // the anchor when the block held it.
    kel_size_t moving_ = 0;
    kel_size_t *moving_link_ = nullptr;
    kel_size_t moving_words_[5] = {};
    bool moving_anchor_ = false;
    kel_size_t moving_anchor_words_[5] = {};
};

}  // namespace kel::rmm

#endif  // KEL_UTIL_RMM_KEL_RMM_INTERNAL_H
