// SPDX-License-Identifier: MIT
// The index of a region's free blocks, kept in their own payloads: two treaps over the free
// blocks large enough to hold a node, one ordered by offset and one by (size, offset), so that
// finding the block best fit chooses and the place of a freed block in the free list take
// logarithmic time instead of a walk over the lists.
//
// Rules (every process that maps the region keeps them):
// - A free block of at least kBigMin bytes is big: its payload holds a node of kNodeWords
//   words: its children in the offset treap and in the size treap (offsets, 0: none), and a
//   word of masks. A smaller free block holds no node: it belongs to the run of the nearest big
//   free block below it (the small free blocks that follow that block in the free list), or to
//   the lead run before the first big free block. Small blocks come in kClasses sizes (24, 32,
//   ..., 96 bytes: the last block of an odd-sized region counts by its size rounded down); a
//   node's masks say which sizes its run may hold, and which the runs of its whole offset
//   subtree may hold, so the lowest small block of a size is found by one descent and a walk
//   of one run. A mask may name a size that has gone (a block leaving a run changes no mask):
//   a search that finds it gone clears it on its way back, so each such size costs one search
//   once, and a block coming into a run sets its size in the masks above it.
// - The first big free block also holds the anchor, kAnchorWords words after its node: a magic
//   number made of the constant kMagic, the block's offset and the region's size (it tells a
//   present index from leftover bytes), the lead run's sizes, both treaps' roots, and the last
//   used block of the region.
// - Each node carries its treap priority (a hash of an offset) and a tag (a hash of its own
//   offset) in its masks word.
// - A link that does not lead to a block with its tag is damage (a caller writing into memory
//   it freed), and the index is rebuilt from the lists, which stay the authority.
// A region whose anchor is missing (formatted elsewhere, or damaged) is indexed anew by
// rebuild(); one with no big free block needs no index.
#include <string.h>

#include <initializer_list>

#include "kel_rmm_internal.h"

namespace kel::rmm {
namespace {

constexpr kel_size_t kNodeWords = 5;
constexpr kel_size_t kAnchorWords = 5;
constexpr kel_size_t kBigMin = kBlk + (kNodeWords + kAnchorWords) * sizeof(kel_size_t);
constexpr unsigned kClasses = static_cast<unsigned>((kBigMin - kBlk) / kAlign);
static_assert(kClasses <= 16, "a mask of the small sizes fits in 16 bits");
constexpr int kMaxDepth = 200;  // far beyond a treap's depth: deeper means a damaged index
constexpr kel_uint64_t kMagic = 0x6b656c2d726d6d31ull;

enum Word { kOLeft, kORight, kSLeft, kSRight, kMasks };

// The masks word: own sizes in bits 0-15, the subtree's in 16-31, the node's treap priority in
// 32-47 (a hash of the offset it was first given, kept when a node moves to a block beside it),
// the tag in 48-63 (a hash of the block's offset).
kel_uint64_t hash16(kel_size_t b, kel_uint64_t salt) {
    return (((b ^ salt) * 0x9E3779B97F4A7C15ull) >> 48) & 0xFFFF;
}
kel_uint64_t tag_of(kel_size_t b) {
    return hash16(b, kMagic);
}
kel_size_t fresh_word(kel_size_t b, unsigned own) {
    return (tag_of(b) << 48) | (hash16(b, 0) << 32) | (kel_size_t{own} << 16) | own;
}
// The word w with other masks, its priority and tag kept.
kel_size_t with_masks(kel_size_t w, unsigned own, unsigned sub) {
    return (w & 0xFFFFFFFF00000000ull) | (kel_size_t{sub} << 16) | own;
}
kel_uint64_t priority_of(kel_size_t w) {
    return (w >> 32) & 0xFFFF;
}
unsigned own_of(kel_size_t w) {
    return static_cast<unsigned>(w & 0xFFFF);
}
unsigned sub_of(kel_size_t w) {
    return static_cast<unsigned>((w >> 16) & 0xFFFF);
}

}  // namespace

struct Index::Anchor {
    kel_size_t magic;
    kel_size_t lead;  // sizes of the lead run
    kel_size_t o_root;
    kel_size_t s_root;
    kel_size_t last_used;
};
static_assert(sizeof(Index::Anchor) == kAnchorWords * sizeof(kel_size_t));

namespace {

kel_size_t magic_for(const View &v, kel_size_t at) {
    return kMagic ^ (at * 0x9E3779B97F4A7C15ull) ^ v.hdr()->region_size;
}

bool big(const View &v, kel_size_t b) {
    return v.sane(b) && v.block(b)->size >= kBigMin;
}
bool small(const View &v, kel_size_t b) {
    return v.sane(b) && v.block(b)->size < kBigMin;
}
unsigned size_bit(const View &v, kel_size_t b) {
    return 1u << ((v.block(b)->size - kBlk) / kAlign);
}

// Bounds a walk along a list: no list holds more blocks than the region has room for.
kel_size_t max_steps(const View &v) {
    return v.limit() / kBlk + 1;
}

}  // namespace

// ---- The anchor and the runs ----

Index::Anchor *Index::anchor() const noexcept {
    return reinterpret_cast<Anchor *>(v_.words(anchor_) + kNodeWords);
}

bool Index::find() noexcept {
    anchor_ = 0;
    broken_ = false;
    kel_size_t steps = max_steps(v_);
    kel_size_t x = v_.first_of(v_.hdr()->first_free);
    for (; x && !big(v_, x); x = v_.next_of(x)) {
        if (!v_.sane(x) || --steps == 0) return false;
    }
    if (!x) return true;  // nothing is big enough to hold the index
    if (v_.words(x)[kNodeWords] != magic_for(v_, x)) return false;
    anchor_ = x;
    return true;
}

// The first big free block, where the lead run ends; 0 when there is none.
kel_size_t Index::lead_end() const noexcept {
    return anchor_;
}

// The sizes of the small blocks of the run that starts at from (the block after a big one, or
// the first free block), skip and skip_too left out.
unsigned Index::run_mask(kel_size_t from, kel_size_t skip, kel_size_t skip_too) const noexcept {
    unsigned m = 0;
    kel_size_t steps = max_steps(v_);
    for (kel_size_t x = from; x && small(v_, x) && steps-- > 0; x = v_.next_of(x))
        if (x != skip && x != skip_too) m |= size_bit(v_, x);
    return m;
}

kel_size_t Index::first_in_run(kel_size_t from, unsigned bit) const noexcept {
    kel_size_t steps = max_steps(v_);
    for (kel_size_t x = from; x && small(v_, x) && steps-- > 0; x = v_.next_of(x))
        if (size_bit(v_, x) == bit) return x;
    return 0;
}

// The node of big free block b; a spare one when b is not one (damage: broken_ is set).
kel_size_t *Index::node(kel_size_t b) noexcept {
    static_assert(kNodeWords <= sizeof spare_ / sizeof spare_[0]);
    // Inside the region with room for a node, and carrying its tag (the size is read where
    // the block's order depends on it).
    if (b >= kHdr && b % kAlign == 0 && v_.limit() >= kBigMin && b <= v_.limit() - kBigMin) {
        kel_size_t *w = v_.words(b);
        if ((w[kMasks] >> 48) == tag_of(b)) [[likely]]
            return w;
    }
    broken_ = true;
    for (kel_size_t &s : spare_) s = 0;
    return spare_;
}

unsigned Index::mask_of(kel_size_t g) noexcept {
    return own_of(node(g)[kMasks]);
}

void Index::set_mask(kel_size_t g, unsigned own) noexcept {
    kel_size_t *w = node(g);
    w[kMasks] = with_masks(w[kMasks], own, sub_of(w[kMasks]));
}

void Index::place_anchor(kel_size_t at, const Anchor &a) noexcept {
    auto *to = reinterpret_cast<Anchor *>(v_.words(at) + kNodeWords);
    *to = a;
    to->magic = magic_for(v_, at);
}

// The anchor at the first big free block, which is not in the treaps yet; everything it holds
// is read from the lists.
void Index::make_anchor(kel_size_t at) noexcept {
    Anchor a{};
    a.lead = run_mask(v_.first_of(v_.hdr()->first_free), 0, 0);
    kel_size_t steps = max_steps(v_);
    for (kel_size_t u = v_.first_of(v_.hdr()->first_used); u && steps-- > 0; u = v_.next_of(u))
        a.last_used = u;
    place_anchor(at, a);
    anchor_ = at;
}

void Index::rebuild() noexcept {
    if (anchor_) anchor()->magic = 0;
    anchor_ = 0;
    broken_ = false;
    kel_size_t steps = max_steps(v_);
    kel_size_t first_big = 0;
    for (kel_size_t x = v_.first_of(v_.hdr()->first_free); x && steps-- > 0; x = v_.next_of(x)) {
        if (!v_.sane(x)) break;
        if (big(v_, x) && !first_big) {
            first_big = x;
            break;
        }
    }
    if (!first_big) return;
    make_anchor(first_big);
    // The magic is taken away while the treaps are built, so a build that stops half-way
    // leaves no index that looks whole.
    anchor()->magic = 0;
    steps = max_steps(v_);
    for (kel_size_t x = first_big; x && steps-- > 0; x = v_.next_of(x)) {
        if (!v_.sane(x)) break;
        if (!big(v_, x)) continue;
        kel_size_t *w = v_.words(x);
        const unsigned own = run_mask(v_.next_of(x), 0, 0);
        w[kOLeft] = w[kORight] = w[kSLeft] = w[kSRight] = 0;
        w[kMasks] = fresh_word(x, own);
        t_insert<false>(x);
        t_insert<true>(x);
        if (broken_) break;
    }
    if (broken_) {
        anchor_ = 0;
        return;
    }
    anchor()->magic = magic_for(v_, anchor_);
}

bool Index::last_used(kel_size_t *out) const noexcept {
    if (moving_ && moving_anchor_) {
        // The split under way may have written the rest's header over the anchor.
        Anchor a;
        memcpy(&a, moving_anchor_words_, sizeof a);
        *out = a.last_used;
    } else if (anchor_) {
        *out = anchor()->last_used;
    } else if (held_) {
        Anchor a;
        memcpy(&a, held_anchor_, sizeof a);
        *out = a.last_used;
    } else {
        return false;
    }
    return true;
}

void Index::set_last_used(kel_size_t b) noexcept {
    if (anchor_) {
        anchor()->last_used = b;
    } else if (held_) {
        Anchor a;
        memcpy(&a, held_anchor_, sizeof a);
        a.last_used = b;
        memcpy(held_anchor_, &a, sizeof a);
    }
}

// ---- The offset treap, with the masks of the runs ----

void Index::o_pull(kel_size_t t) noexcept {
    kel_size_t *w = node(t);
    unsigned sub = own_of(w[kMasks]);
    if (w[kOLeft]) sub |= sub_of(node(w[kOLeft])[kMasks]);
    if (w[kORight]) sub |= sub_of(node(w[kORight])[kMasks]);
    w[kMasks] = with_masks(w[kMasks], own_of(w[kMasks]), sub);
}

// The treaps are changed top-down, without recursion: an insert walks down while the nodes'
// priorities are above the new one's and splits what is left below around it; an erase walks
// down to the node and merges its two subtrees in its place. Most runs are empty, and a
// subtree whose runs all are keeps masks of 0 whatever its shape: the masks of a rearranged
// part are brought up to date (children first) only when it holds some, and those on the way
// down only when the inserted or erased node's run holds some.

template <bool kBySize>
bool Index::before(kel_size_t a, kel_size_t b) const noexcept {
    if constexpr (kBySize) return s_less(a, b);
    return a < b;
}

template <bool kBySize>
void Index::t_insert(kel_size_t x) noexcept {
    constexpr int kL = kBySize ? kSLeft : kOLeft, kR = kBySize ? kSRight : kORight;
    if constexpr (kBySize) found_ = 0;
    Anchor *a = anchor();
    kel_size_t *link = kBySize ? &a->s_root : &a->o_root;
    kel_size_t path[kMaxDepth + 1], split[kMaxDepth + 1];
    int n = 0, m = 0;
    const kel_uint64_t px = priority_of(node(x)[kMasks]);
    while (*link && priority_of(node(*link)[kMasks]) > px) {
        if (n > kMaxDepth) {
            broken_ = true;
            return;
        }
        const kel_size_t t = *link;
        path[n++] = t;
        link = &node(t)[before<kBySize>(x, t) ? kL : kR];
    }
    const bool carries = !kBySize && *link && sub_of(node(*link)[kMasks]) != 0;
    kel_size_t *w = node(x);
    kel_size_t *lp = &w[kL], *rp = &w[kR];
    for (kel_size_t t = *link; t;) {
        if (m > kMaxDepth) {
            broken_ = true;
            return;
        }
        split[m++] = t;
        kel_size_t *tw = node(t);
        // t goes to the left part or the right one; chosen by selects, not jumps.
        const bool left = before<kBySize>(t, x);
        kel_size_t **side = left ? &lp : &rp;
        **side = t;
        *side = tw + (left ? kR : kL);
        t = **side;
    }
    *lp = *rp = 0;
    *link = x;
    if constexpr (!kBySize) {
        if (carries) {
            while (m > 0) o_pull(split[--m]);
            o_pull(x);
        }
        // The nodes above gain x's sizes; once one has them all, so have those above it.
        if (const unsigned own = own_of(w[kMasks])) {
            while (n > 0) {
                kel_size_t *tw = node(path[--n]);
                const unsigned sub = sub_of(tw[kMasks]);
                if ((sub | own) == sub) break;
                tw[kMasks] = with_masks(tw[kMasks], own_of(tw[kMasks]), sub | own);
            }
        }
    }
}

template <bool kBySize>
void Index::t_erase(kel_size_t x) noexcept {
    constexpr int kL = kBySize ? kSLeft : kOLeft, kR = kBySize ? kSRight : kORight;
    Anchor *a = anchor();
    kel_size_t *link = kBySize ? &a->s_root : &a->o_root;
    kel_size_t merged[kMaxDepth + 1];
    int m = 0;
    // The size treap's node that a search has just found is erased from the link it found it
    // at, as long as nothing has changed that treap since.
    if (kBySize && found_ == x && found_link_ && *found_link_ == x) link = found_link_;
    found_ = 0;
    for (int n = 0; *link != x; ++n) {
        if (!*link || n > kMaxDepth) {
            broken_ = true;  // the index does not hold a free block it should
            return;
        }
        const kel_size_t t = *link;
        link = &node(t)[before<kBySize>(x, t) ? kL : kR];
    }
    const kel_size_t *w = node(x);
    kel_size_t l = w[kL], r = w[kR];
    const bool carries =
        !kBySize && ((l && sub_of(node(l)[kMasks])) || (r && sub_of(node(r)[kMasks])));
    while (l && r) {
        if (m > kMaxDepth) {
            broken_ = true;
            return;
        }
        // The higher priority of l and r goes on top; chosen by selects, not jumps.
        kel_size_t *lw = node(l), *rw = node(r);
        const bool from_l = priority_of(lw[kMasks]) > priority_of(rw[kMasks]);
        kel_size_t &top = from_l ? l : r;
        *link = top;
        merged[m++] = top;
        link = from_l ? lw + kR : rw + kL;
        top = *link;
    }
    *link = l ? l : r;
    if constexpr (!kBySize) {
        // The nodes above may keep x's sizes: masks may name more than there is.
        if (carries)
            while (m > 0) o_pull(merged[--m]);
    }
}

// The link that points at node b in the offset treap, or null.
kel_size_t *Index::o_link(kel_size_t b) noexcept {
    kel_size_t *link = &anchor()->o_root;
    for (int depth = 0; *link != b; ++depth) {
        if (!*link || depth > kMaxDepth) {
            broken_ = true;
            return nullptr;
        }
        link = &node(*link)[b < *link ? kOLeft : kORight];
    }
    return link;
}

// The largest node below key (kAbove false) or the smallest above it, or 0. Each step narrows
// the range a child must lie in, so damage cannot make the descent loop.
template <bool kAbove>
kel_size_t Index::o_near(kel_size_t key) noexcept {
    kel_size_t best = 0, lo = 0, hi = KEL_SIZE_MAX;
    kel_size_t t = anchor()->o_root;
    for (int depth = 0; t; ++depth) {
        if (depth > kMaxDepth || t <= lo || t >= hi) {
            broken_ = true;
            return 0;
        }
        const kel_size_t *w = node(t);
        // Selects rather than jumps: the way down is as good as random.
        const bool beyond = kAbove ? t > key : t < key;  // t is a candidate
        best = beyond ? t : best;
        const bool right = t < key || (kAbove && t == key);
        lo = right ? t : lo;
        hi = right ? hi : t;
        t = w[right ? kORight : kOLeft];
    }
    return best;
}

kel_size_t Index::o_pred(kel_size_t key) noexcept {
    return o_near<false>(key);
}

kel_size_t Index::o_succ(kel_size_t key) noexcept {
    return o_near<true>(key);
}

// The lowest small block of the size bit in the runs of t's subtree, or 0; masks that named the
// size where it has gone are cleared on the way back.
kel_size_t Index::o_first_with(kel_size_t t, unsigned bit, int depth) noexcept {
    if (!t) return 0;
    if (depth > kMaxDepth) {
        broken_ = true;
        return 0;
    }
    kel_size_t *w = node(t);
    if (!(sub_of(w[kMasks]) & bit)) return 0;
    if (kel_size_t x = o_first_with(w[kOLeft], bit, depth + 1)) return x;
    if (own_of(w[kMasks]) & bit) {
        if (kel_size_t x = first_in_run(v_.next_of(t), bit)) return x;
        w[kMasks] = with_masks(w[kMasks], run_mask(v_.next_of(t), 0, 0), sub_of(w[kMasks]));
    }
    if (kel_size_t x = o_first_with(w[kORight], bit, depth + 1)) return x;
    o_pull(t);  // from the children, which have been searched (and cleared) too
    return 0;
}

// Adds the sizes bits to node g's run and to the subtree masks on the way down to it.
void Index::o_raise(kel_size_t g, unsigned bits) noexcept {
    kel_size_t t = anchor()->o_root;
    for (int depth = 0; t; ++depth) {
        if (depth > kMaxDepth) {
            broken_ = true;
            return;
        }
        kel_size_t *w = node(t);
        const unsigned own = own_of(w[kMasks]) | (t == g ? bits : 0);
        w[kMasks] = with_masks(w[kMasks], own, sub_of(w[kMasks]) | bits);
        if (t == g) return;
        t = g < t ? w[kOLeft] : w[kORight];
    }
    broken_ = true;  // g is not a node
}

// ---- The size treap ----

// Both are nodes (checked to lie inside the region), so their headers are read directly.
bool Index::s_less(kel_size_t a, kel_size_t b) const noexcept {
    const kel_size_t sa = v_.raw(a)->size, sb = v_.raw(b)->size;
    // Without a jump: which way a descent goes is as good as random.
    return (sa < sb) | ((sa == sb) & (a < b));
}

// The node of the smallest size at least s (the lowest offset among equal sizes), or 0.
// The link that points at it is kept, for the erase that usually follows (see t_erase).
kel_size_t Index::s_lower_bound(kel_size_t s) noexcept {
    kel_size_t best = 0;
    kel_size_t *link = &anchor()->s_root, *best_link = nullptr;
    for (int depth = 0; *link; ++depth) {
        if (depth > kMaxDepth) {
            broken_ = true;
            return 0;
        }
        const kel_size_t t = *link;
        kel_size_t *w = node(t);
        // Selects rather than jumps: the way down is as good as random.
        const bool fits = v_.raw(t)->size >= s;
        best = fits ? t : best;
        best_link = fits ? link : best_link;
        link = w + (fits ? kSLeft : kSRight);
    }
    found_ = best;
    found_link_ = best_link;
    return best;
}

// The big free block below x (x free, still linked): its run holds the small blocks between
// them. Found by stepping back along the free list a few blocks, runs being short; else by a
// descent. 0 when there is none (x is in the lead run, or is the first big block).
kel_size_t Index::owner(kel_size_t x) noexcept {
    kel_size_t p = v_.block(x)->prev;
    for (int steps = 0; steps < 8; ++steps) {
        if (!p) return 0;
        if (p >= x || !v_.sane(p)) break;  // damage: let the descent answer
        if (big(v_, p)) return p;
        x = p;
        p = v_.block(p)->prev;
    }
    return o_pred(x);
}

// ---- What the list algorithm asks ----

kel_size_t Index::fit(kel_size_t s) noexcept {
    if (!anchor_) return 0;
    if (s < kBigMin) {
        const unsigned first = static_cast<unsigned>((s - kBlk) / kAlign);
        const kel_size_t root = anchor()->o_root;
        const unsigned lead = static_cast<unsigned>(anchor()->lead);
        const unsigned present = lead | (root ? sub_of(node(root)[kMasks]) : 0);
        for (unsigned c = first; c < kClasses; ++c) {
            const unsigned bit = 1u << c;
            if (!(present & bit)) continue;
            // The lead run lies below every node.
            if (lead & bit) {
                const kel_size_t from = v_.first_of(v_.hdr()->first_free);
                if (kel_size_t x = first_in_run(from, bit)) return x;
                anchor()->lead = run_mask(from, 0, 0);
            }
            if (kel_size_t x = o_first_with(root, bit, 0)) return x;
            if (broken_) return 0;
        }
    }
    return s_lower_bound(s);
}

kel_size_t Index::free_pred(kel_size_t b) noexcept {
    if (!anchor_) return 0;
    const kel_size_t g = o_pred(b);
    kel_size_t p = g;
    kel_size_t steps = max_steps(v_);
    for (kel_size_t x = g ? v_.next_of(g) : v_.first_of(v_.hdr()->first_free);
         x && x < b && steps-- > 0; x = v_.next_of(x))
        p = x;
    return p;
}

void Index::removing(kel_size_t x) noexcept {
    // A small block leaves its run and changes no mask (the masks may name its size still).
    if (!anchor_ || small(v_, x)) return;
    const unsigned carried = mask_of(x);
    const bool first = x == anchor_;
    t_erase<false>(x);
    t_erase<true>(x);
    Anchor *a = anchor();
    v_.words(x)[kMasks] = 0;  // no longer a node
    if (!first) {
        // x's run now follows the big block below it (nothing to do when x's run is empty).
        if (carried) o_raise(owner(x), carried);
        return;
    }
    // x held the anchor: it moves to the next big block, and x's run joins the lead run. With
    // no big block left the call keeps it, for the one it may put back.
    Anchor moved = *a;
    moved.lead |= carried;
    a->magic = 0;
    const kel_size_t y = o_succ(x);
    anchor_ = 0;
    if (y) {
        place_anchor(y, moved);
        anchor_ = y;
    } else {
        static_assert(sizeof held_anchor_ == sizeof(Anchor));
        memcpy(held_anchor_, &moved, sizeof moved);
        held_ = true;
    }
}

bool Index::holds_node(kel_size_t size) noexcept {
    return size >= kBigMin;
}

// The rest of a split lies where b began, with no free block between: in the offset treap it
// takes b's node as it is (children, priority, masks: b's run is its run), so neither treap
// shape nor masks above it change. Only the size treap moves it.
void Index::splitting(kel_size_t b) noexcept {
    moving_ = 0;
    if (!anchor_ || !big(v_, b)) return removing(b);
    moving_link_ = o_link(b);
    if (!moving_link_) return;
    t_erase<true>(b);
    // The split overwrites b's payload with the rest's header: what is needed is kept here.
    memcpy(moving_words_, v_.words(b), sizeof moving_words_);
    moving_anchor_ = b == anchor_;
    if (moving_anchor_) memcpy(moving_anchor_words_, anchor(), sizeof moving_anchor_words_);
    moving_ = b;
}

void Index::split_done(kel_size_t rest) noexcept {
    if (!moving_) return inserted(rest);
    const kel_size_t b = moving_;
    moving_ = 0;
    kel_size_t *w = v_.words(rest);
    w[kOLeft] = moving_words_[kOLeft];
    w[kORight] = moving_words_[kORight];
    w[kSLeft] = w[kSRight] = 0;
    w[kMasks] = (tag_of(rest) << 48) | (moving_words_[kMasks] & 0x0000FFFFFFFFFFFFull);
    if (moving_anchor_) {
        static_assert(sizeof moving_anchor_words_ == sizeof(Anchor));
        Anchor a;
        memcpy(&a, moving_anchor_words_, sizeof a);
        if (a.o_root == b)
            a.o_root = rest;
        else
            *moving_link_ = rest;
        place_anchor(rest, a);
        anchor_ = rest;
    } else {
        *moving_link_ = rest;
    }
    t_insert<true>(rest);
}

// Only the size treap orders by size; x's run and its place in the offset treap stay.
void Index::growing(kel_size_t x) noexcept {
    if (!anchor_ || !big(v_, x)) return removing(x);
    t_erase<true>(x);
}

void Index::grown(kel_size_t x) noexcept {
    if (!anchor_) return inserted(x);
    t_insert<true>(x);
}

void Index::inserted(kel_size_t x) noexcept {
    if (!big(v_, x)) {
        if (!anchor_) return;  // no big block: the lead run is the whole free list
        const unsigned bit = size_bit(v_, x);
        if (x < anchor_) {
            anchor()->lead |= bit;
        } else if (const kel_size_t g = owner(x); !(mask_of(g) & bit)) {
            o_raise(g, bit);
        }
        return;
    }
    kel_size_t *w = v_.words(x);
    const unsigned own = run_mask(v_.next_of(x), 0, 0);
    w[kOLeft] = w[kORight] = w[kSLeft] = w[kSRight] = 0;
    w[kMasks] = fresh_word(x, own);
    if (!anchor_) {
        if (held_) {
            // The anchor this call took out, with the lead run and the roots as they are now.
            Anchor a;
            memcpy(&a, held_anchor_, sizeof a);
            a.lead = run_mask(v_.first_of(v_.hdr()->first_free), 0, 0);
            a.o_root = a.s_root = 0;
            place_anchor(x, a);
            anchor_ = x;
            held_ = false;
        } else {
            make_anchor(x);
        }
        Anchor *a = anchor();
        a->o_root = a->s_root = 0;
        t_insert<false>(x);
        t_insert<true>(x);
        return;
    }
    const bool first = x < anchor_;
    t_insert<false>(x);
    t_insert<true>(x);
    Anchor *a = anchor();
    // The big block below x has its run end at x now; its masks may keep naming the sizes of
    // x's run.
    if (!first) return;
    // x lies below the first big block: it takes the anchor, and the lead run now ends at it.
    Anchor moved = *a;
    a->magic = 0;
    moved.lead = run_mask(v_.first_of(v_.hdr()->first_free), 0, 0);
    place_anchor(x, moved);
    anchor_ = x;
}

// ---- The check for tests ----

namespace {

// The nodes of a treap in order, through children at words l and r; false on a cycle or a
// depth beyond the limit.
template <typename Node>
bool in_order(kel_size_t t, int l, int r, int depth, Node node, kel_size_t *out, kel_size_t cap,
              kel_size_t *n) {
    if (!t) return true;
    if (depth > kMaxDepth || *n >= cap) return false;
    const kel_size_t *w = node(t);
    if (!w) return false;
    if (!in_order(w[l], l, r, depth + 1, node, out, cap, n)) return false;
    if (*n >= cap) return false;
    out[(*n)++] = t;
    return in_order(w[r], l, r, depth + 1, node, out, cap, n);
}

}  // namespace

const char *Index::check(kel_size_t *scratch, kel_size_t cap) noexcept {
    if (!find()) return "no index where a free block could hold one";
    // The big free blocks in the first half of scratch, the treaps' nodes in the second.
    const kel_size_t kCap = cap / 2;
    kel_size_t *bigs = scratch, *seen = scratch + kCap;
    kel_size_t nbig = 0;
    unsigned lead = 0;
    kel_size_t first_big = 0;
    for (kel_size_t x = v_.first_of(v_.hdr()->first_free); x; x = v_.next_of(x)) {
        if (!v_.sane(x)) return "a free block is damaged";
        if (big(v_, x)) {
            if (!first_big) first_big = x;
            if (nbig == kCap) return "too many free blocks to check";
            bigs[nbig++] = x;
        } else if (!first_big) {
            lead |= size_bit(v_, x);
        }
    }
    if (first_big != anchor_) return "the anchor is not in the first big free block";
    if (!anchor_) return nullptr;
    const Anchor *a = anchor();
    if ((a->lead & lead) != lead) return "the lead run's sizes are missing from its mask";
    kel_size_t last = 0;
    for (kel_size_t u = v_.first_of(v_.hdr()->first_used); u; u = v_.next_of(u)) last = u;
    if (a->last_used != last) return "the last used block is wrong";
    auto raw = [this](kel_size_t b) -> const kel_size_t * {
        if (!big(v_, b) || (v_.words(b)[kMasks] >> 48) != tag_of(b)) return nullptr;
        return v_.words(b);
    };
    kel_size_t n = 0;
    if (!in_order(a->o_root, kOLeft, kORight, 0, raw, seen, kCap, &n))
        return "the offset treap is damaged";
    if (n != nbig) return "the offset treap holds other blocks than the big free ones";
    for (kel_size_t i = 0; i < n; ++i) {
        if (seen[i] != bigs[i]) return "the offset treap is out of order";
        const kel_size_t *w = v_.words(seen[i]);
        const unsigned run = run_mask(v_.next_of(seen[i]), 0, 0);
        if ((own_of(w[kMasks]) & run) != run) return "a run's sizes are missing from its mask";
        unsigned sub = own_of(w[kMasks]);
        for (int c : {kOLeft, kORight}) {
            if (!w[c]) continue;
            if (priority_of(v_.words(w[c])[kMasks]) > priority_of(w[kMasks]))  // ties are allowed
                return "the offset treap's priorities are wrong";
            sub |= sub_of(v_.words(w[c])[kMasks]);
        }
        if ((sub_of(w[kMasks]) & sub) != sub) return "a subtree's sizes are missing from its mask";
    }
    n = 0;
    if (!in_order(a->s_root, kSLeft, kSRight, 0, raw, seen, kCap, &n))
        return "the size treap is damaged";
    if (n != nbig) return "the size treap holds other blocks than the big free ones";
    for (kel_size_t i = 0; i + 1 < n; ++i)
        if (!s_less(seen[i], seen[i + 1])) return "the size treap is out of order";
    return nullptr;
}

}  // namespace kel::rmm
