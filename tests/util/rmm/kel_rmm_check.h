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

}  // namespace kel::test::rmm

#endif  // KEL_TESTS_UTIL_RMM_KEL_RMM_CHECK_H
