// SPDX-License-Identifier: MIT
// A reader of the shared-memory region layout, written apart from the allocator: it walks the
// header and both block lists, checks the layout's invariants and predicts where the next
// allocation must land. Used by the allocator's tests and its fuzzer.
#ifndef KEL_TESTS_UTIL_RMM_KEL_RMM_CHECK_H
#define KEL_TESTS_UTIL_RMM_KEL_RMM_CHECK_H

#include <string.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kel_rmm.h"

namespace kel::test::rmm {

constexpr size_t kHdr = KEL_RMM_HDR_SIZE;
constexpr size_t kBlk = KEL_RMM_BLOCK_HDR_SIZE;
constexpr size_t kAlign = KEL_RMM_ALIGNMENT;

struct Block {
    size_t off;
    size_t size;
    bool used;
};

inline kel_rmm_region_hdr_t header(const void *base) {
    kel_rmm_region_hdr_t h;
    memcpy(&h, base, sizeof h);
    return h;
}

inline kel_rmm_block_hdr_t block_at(const void *base, size_t off) {
    kel_rmm_block_hdr_t b;
    memcpy(&b, static_cast<const char *>(base) + off, sizeof b);
    return b;
}

// Walks one list, appending its blocks; an empty string when its links are sound.
inline std::string walk(const void *base, size_t region_size, size_t head, bool used,
                        std::vector<Block> &out) {
    const char *which = used ? "used" : "free";
    size_t prev = 0;
    for (size_t off = head, steps = 0; off != 0; ++steps) {
        if (steps > region_size / kBlk) return std::string(which) + " list loops";
        if (off < kHdr || off % kAlign != 0 || off + kBlk > region_size)
            return std::string(which) + " list leaves the region at " + std::to_string(off);
        if (off <= prev)
            return std::string(which) + " list not ascending at " + std::to_string(off);
        const kel_rmm_block_hdr_t b = block_at(base, off);
        if (b.prev != prev)
            return std::string(which) + " block " + std::to_string(off) + " has prev " +
                   std::to_string(b.prev) + ", expected " + std::to_string(prev);
        if (b.size < kBlk || b.size > region_size - off)
            return std::string(which) + " block " + std::to_string(off) + " has size " +
                   std::to_string(b.size);
        out.push_back({off, b.size, used});
        prev = off;
        off = b.next;
    }
    return "";
}

// Checks every invariant of the region; on success *blocks (if given) holds all blocks in
// offset order. Returns an empty string, or what is wrong.
inline std::string check_region(const void *base, size_t region_size,
                                std::vector<Block> *blocks = nullptr) {
    const kel_rmm_region_hdr_t h = header(base);
    if (h.region_size != region_size)
        return "region_size " + std::to_string(h.region_size) + ", expected " +
               std::to_string(region_size);
    std::vector<Block> all;
    std::string err = walk(base, region_size, h.first_used, true, all);
    if (err.empty()) err = walk(base, region_size, h.first_free, false, all);
    if (!err.empty()) return err;
    std::sort(all.begin(), all.end(), [](const Block &a, const Block &b) { return a.off < b.off; });
    size_t at = kHdr;
    for (size_t i = 0; i < all.size(); ++i) {
        const Block &b = all[i];
        if (b.off != at)
            return "block at " + std::to_string(b.off) + " where one should start at " +
                   std::to_string(at);
        if (i + 1 < all.size() && b.size % kAlign != 0)
            return "block at " + std::to_string(b.off) + " has unaligned size " +
                   std::to_string(b.size);
        if (i > 0 && !b.used && !all[i - 1].used)
            return "free blocks at " + std::to_string(all[i - 1].off) + " and " +
                   std::to_string(b.off) + " touch";
        at += b.size;
    }
    if (at != region_size)
        return "blocks end at " + std::to_string(at) + ", region at " + std::to_string(region_size);
    if (blocks) *blocks = std::move(all);
    return "";
}

// Where malloc of n bytes must land, given the blocks before the call: the payload offset
// (0 when nothing fits) and the size of the block handed out.
struct Fit {
    size_t payload;
    size_t block_size;
};

inline Fit expected_fit(const std::vector<Block> &blocks, size_t n) {
    const size_t s = KEL_RMM_ALIGN(n) + kBlk;
    const Block *best = nullptr;
    for (const Block &b : blocks) {
        if (b.used) continue;
        if (b.size == s) return {b.off + kBlk, s};
        if (b.size > s && (!best || b.size < best->size)) best = &b;
    }
    if (!best) return {0, 0};
    return {best->off + kBlk, best->size - s > kBlk ? s : best->size};
}

// Drives an allocator over a region and checks each step against the rules: where each
// allocation lands, what realloc copies, what calloc zeroes, that bad frees change nothing, and
// that every live payload keeps its bytes. Each step returns an empty string or what is wrong.
class Model {
  public:
    Model(kel_rmm_t *rmm, char *base, size_t size) : rmm_(rmm), base_(base), size_(size) {}

    size_t live() const { return live_.size(); }

    std::string alloc(size_t n, bool zero, unsigned char fill) {
        std::vector<Block> before;
        if (std::string err = check_region(base_, size_, &before); !err.empty()) return err;
        const Fit fit = expected_fit(before, n);
        const kel_rmm_off_t got = zero ? kel_rmm_calloc(rmm_, n) : kel_rmm_malloc(rmm_, n);
        if (got != fit.payload)
            return "allocation of " + std::to_string(n) + " at " + std::to_string(got) +
                   ", expected " + std::to_string(fit.payload);
        if (got) {
            if (block_at(base_, got - kBlk).size != fit.block_size)
                return "block of " + std::to_string(n) + " has the wrong size";
            if (zero && !holds(got, KEL_RMM_ALIGN(n), 0)) return "calloc left bytes set";
            put(got, n, fill);
        }
        return check();
    }

    // Reallocates the live block number pick (modulo their count).
    std::string realloc(size_t pick, size_t n, unsigned char fill) {
        if (live_.empty()) return "";
        std::vector<Block> before;
        if (std::string err = check_region(base_, size_, &before); !err.empty()) return err;
        auto it = std::next(live_.begin(), static_cast<long>(pick % live_.size()));
        const kel_rmm_off_t old = it->first;
        const Live was = it->second;
        const size_t old_payload = block_at(base_, old - kBlk).size - kBlk;
        const Fit fit = expected_fit(before, n);
        const kel_rmm_off_t got = kel_rmm_realloc(rmm_, base_ + old, n);
        if (got != fit.payload)
            return "realloc to " + std::to_string(n) + " at " + std::to_string(got) +
                   ", expected " + std::to_string(fit.payload);
        if (got) {
            live_.erase(it);
            const size_t copied = std::min({KEL_RMM_ALIGN(n), old_payload, was.n});
            if (!holds(got, copied, was.fill)) return "realloc did not copy the payload";
            put(got, n, fill);
        }
        return check();
    }

    std::string free(size_t pick) {
        if (live_.empty()) return "";
        auto it = std::next(live_.begin(), static_cast<long>(pick % live_.size()));
        if (kel_rmm_free(rmm_, it->first) != KEL_SUCCESS)
            return "free of live block " + std::to_string(it->first) + " refused";
        live_.erase(it);
        return check();
    }

    // Frees, or reallocates, an offset that is no live payload: refused, nothing changed.
    std::string misuse(kel_rmm_off_t off, bool by_realloc) {
        if (live_.count(off)) return "";
        const std::vector<char> before(base_, base_ + size_);
        if (by_realloc) {
            if (kel_rmm_realloc(rmm_, base_ + off, 8) != 0)
                return "realloc of " + std::to_string(off) + " accepted";
        } else if (kel_rmm_free(rmm_, off) != KEL_EINVAL) {
            return "free of " + std::to_string(off) + " not refused";
        }
        if (!std::equal(before.begin(), before.end(), base_))
            return "refused call of " + std::to_string(off) + " changed the region";
        return "";
    }

    std::string free_all() {
        while (!live_.empty())
            if (std::string err = free(0); !err.empty()) return err;
        std::vector<Block> all;
        if (std::string err = check_region(base_, size_, &all); !err.empty()) return err;
        if (all.size() != 1 || all[0].used) return "freeing everything left more than a block";
        return "";
    }

    // The layout invariants, the used blocks exactly the live ones, every payload intact.
    std::string check() {
        std::vector<Block> all;
        if (std::string err = check_region(base_, size_, &all); !err.empty()) return err;
        size_t used = 0;
        for (const Block &b : all) {
            if (!b.used) continue;
            ++used;
            if (!live_.count(b.off + kBlk))
                return "used block " + std::to_string(b.off) + " nobody holds";
        }
        if (used != live_.size()) return "a live block is not in the used list";
        for (const auto &[off, l] : live_)
            if (!holds(off, l.n, l.fill)) return "payload at " + std::to_string(off) + " changed";
        return "";
    }

  private:
    struct Live {
        size_t n;
        unsigned char fill;
    };

    bool holds(kel_rmm_off_t off, size_t n, unsigned char c) const {
        const char *p = base_ + off;
        return std::all_of(p, p + n, [c](char x) { return static_cast<unsigned char>(x) == c; });
    }
    void put(kel_rmm_off_t off, size_t n, unsigned char fill) {
        memset(base_ + off, fill, n);
        live_[off] = {n, fill};
    }

    kel_rmm_t *rmm_;
    char *base_;
    size_t size_;
    std::map<kel_rmm_off_t, Live> live_;
};

// The rules of the region, kept as plainly as they read: the blocks in offset order, each used
// or free, the two lists being the used and the free blocks in that order. Every call is
// carried out on the model as the rules say, and compare() holds the region's header and every
// block header, byte for byte, against what the model says they must be.
class ListModel {
  public:
    ListModel(const void *base, size_t size) : base_(base), size_(size) {
        blocks_.push_back({kHdr, size - kHdr, false});
    }

    // Malloc and calloc: the payload offset the call must give, 0 when nothing fits.
    size_t malloc(size_t n) {
        if (n > SIZE_MAX - (kAlign - 1)) return 0;
        const size_t rounded = KEL_RMM_ALIGN(n);
        if (rounded > SIZE_MAX - kBlk) return 0;
        const size_t s = rounded + kBlk;
        // Walk the free list in order: an exact fit at once, else the smallest above s, the
        // first met among equal sizes.
        size_t best = SIZE_MAX;
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const Block &b = blocks_[i];
            if (b.used || b.size < s) continue;
            if (b.size == s) {
                best = i;
                break;
            }
            if (best == SIZE_MAX || b.size < blocks_[best].size) best = i;
        }
        if (best == SIZE_MAX) return 0;
        Block &b = blocks_[best];
        if (b.size > s + kBlk) {
            blocks_.insert(blocks_.begin() + static_cast<long>(best) + 1,
                           Block{b.off + s, blocks_[best].size - s, false});
            blocks_[best].size = s;
        }
        blocks_[best].used = true;
        return blocks_[best].off + kBlk;
    }

    // Free: whether the call must succeed; a refused one changes nothing.
    bool free(size_t payload) {
        if (payload < kHdr + kBlk) return false;
        const size_t i = find(payload - kBlk);
        if (i == SIZE_MAX || !blocks_[i].used) return false;
        blocks_[i].used = false;
        // Merge with a free block just below and just above.
        if (i + 1 < blocks_.size() && !blocks_[i + 1].used) {
            blocks_[i].size += blocks_[i + 1].size;
            blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
        }
        if (i > 0 && !blocks_[i - 1].used) {
            blocks_[i - 1].size += blocks_[i].size;
            blocks_.erase(blocks_.begin() + static_cast<long>(i));
        }
        return true;
    }

    // Realloc: malloc of the new size, then free of the old block; 0 (and nothing changed)
    // when the old payload is no used block's or the malloc fails.
    size_t realloc(size_t payload, size_t n) {
        const size_t i = find(payload - kBlk);
        if (payload < kHdr + kBlk || i == SIZE_MAX || !blocks_[i].used) return 0;
        const size_t got = malloc(n);
        if (got) free(payload);
        return got;
    }

    // The payload size of the used block at payload (for what realloc copies).
    size_t payload_size(size_t payload) const {
        const size_t i = find(payload - kBlk);
        return i == SIZE_MAX ? 0 : blocks_[i].size - kBlk;
    }

    // Empty, or what differs between the region and the model.
    std::string compare() const {
        const kel_rmm_region_hdr_t h = header(base_);
        size_t first_used = 0, first_free = 0;
        for (const Block &b : blocks_) {
            size_t &first = b.used ? first_used : first_free;
            if (!first) first = b.off;
        }
        if (h.region_size != size_ || h.first_used != first_used || h.first_free != first_free)
            return "header (" + std::to_string(h.region_size) + ", " +
                   std::to_string(h.first_used) + ", " + std::to_string(h.first_free) +
                   "), the rules say (" + std::to_string(size_) + ", " +
                   std::to_string(first_used) + ", " + std::to_string(first_free) + ")";
        size_t last[2] = {0, 0};  // the last block met of each list
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const Block &b = blocks_[i];
            size_t next = 0;
            for (size_t j = i + 1; j < blocks_.size() && !next; ++j)
                if (blocks_[j].used == b.used) next = blocks_[j].off;
            const kel_rmm_block_hdr_t got = block_at(base_, b.off);
            const size_t prev = last[b.used];
            if (got.size != b.size || got.prev != prev || got.next != next)
                return std::string(b.used ? "used" : "free") + " block at " +
                       std::to_string(b.off) + " is (" + std::to_string(got.size) + ", " +
                       std::to_string(got.prev) + ", " + std::to_string(got.next) +
                       "), the rules say (" + std::to_string(b.size) + ", " + std::to_string(prev) +
                       ", " + std::to_string(next) + ")";
            last[b.used] = b.off;
        }
        return "";
    }

    // The payload offsets of the used blocks.
    std::vector<size_t> used() const {
        std::vector<size_t> out;
        for (const Block &b : blocks_)
            if (b.used) out.push_back(b.off + kBlk);
        return out;
    }

  private:
    size_t find(size_t off) const {
        for (size_t i = 0; i < blocks_.size(); ++i)
            if (blocks_[i].off == off) return i;
        return SIZE_MAX;
    }

    const void *base_;
    size_t size_;
    std::vector<Block> blocks_;
};

}  // namespace kel::test::rmm

#endif  // KEL_TESTS_UTIL_RMM_KEL_RMM_CHECK_H
