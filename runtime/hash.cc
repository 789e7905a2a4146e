// SPDX-License-Identifier: MIT
// Hash tables in pools: chained slots in a power-of-two array that doubles as the table fills,
// with deleted entries recycled for later insertions.
#include <string.h>

#include <cstdint>

#include "kel_hash.h"

namespace {

constexpr unsigned kInitialMax = 15;  // slots - 1; the slot count is a power of two

struct Entry {
    Entry *next;       // chain of the slot; a deleted entry keeps its link for iterators
    Entry *free_next;  // chain of recycled entries
    const void *key;
    const void *val;  // null once the entry is deleted
    kel_ssize_t klen;
    uint64_t hash;
};

// 64x64->128 multiply folded to 64 bits: the mixing step of the hash.
inline uint64_t mix(uint64_t a, uint64_t b) {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t load64(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

constexpr uint64_t kK0 = 0xa0761d6478bd642fULL;
constexpr uint64_t kK1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kK2 = 0x8ebc6af09c88c6e3ULL;
constexpr uint64_t kK3 = 0x589965cc75374cc3ULL;

// A multiply-and-fold hash over 16-byte strides; the tail is read with overlapping loads so
// no byte past the key is touched. The seed is fixed: iteration order must depend only on the
// operations done on the table.
uint64_t hash_bytes(const void *key, size_t len) {
    const auto *p = static_cast<const unsigned char *>(key);
    uint64_t seed = kK0 ^ mix(len ^ kK1, kK2);
    uint64_t a, b;
    if (len <= 16) {
        if (len >= 8) {
            a = load64(p);
            b = load64(p + len - 8);
        } else if (len >= 4) {
            a = load32(p);
            b = load32(p + len - 4);
        } else if (len > 0) {
            a = (uint64_t{p[0]} << 16) | (uint64_t{p[len >> 1]} << 8) | p[len - 1];
            b = 0;
        } else {
            a = b = 0;
        }
    } else {
        size_t n = len;
        while (n > 16) {
            seed = mix(load64(p) ^ kK1, load64(p + 8) ^ seed);
            p += 16;
            n -= 16;
        }
        a = load64(p + n - 16);
        b = load64(p + n - 8);
    }
    return mix(kK1 ^ len, mix(a ^ kK1, b ^ seed) ^ kK3);
}

}  // namespace

struct kel_hash_index_t {
    kel_hash_t *ht;
    Entry *cur;
    unsigned index;  // next slot to look at
};

struct kel_hash_t {
    kel_pool_t *pool;
    Entry **array;
    unsigned count;
    unsigned max;  // slots - 1
    Entry *free;
    kel_hash_index_t iterator;  // for kel_hash_first without a pool
};

namespace {

Entry **alloc_array(kel_hash_t *ht, unsigned max) {
    return static_cast<Entry **>(kel_pcalloc(ht->pool, sizeof(Entry *) * (size_t{max} + 1)));
}

// Doubles the slot array. Chains keep their relative order within each new slot.
void expand(kel_hash_t *ht) {
    if (ht->max >= (1U << 31) - 1) return;
    unsigned new_max = ht->max * 2 + 1;
    Entry **array = alloc_array(ht, new_max);
    if (!array) return;  // keep the old array: longer chains, but nothing lost
    for (unsigned i = 0; i <= ht->max; ++i) {
        // Walk the old chain back to front so each entry goes in ahead of those that followed
        // it, which leaves the most recently added ones first as before.
        Entry *rev = nullptr;
        for (Entry *e = ht->array[i], *next; e; e = next) {
            next = e->next;
            e->next = rev;
            rev = e;
        }
        for (Entry *e = rev, *next; e; e = next) {
            next = e->next;
            Entry **slot = &array[e->hash & new_max];
            e->next = *slot;
            *slot = e;
        }
    }
    ht->array = array;
    ht->max = new_max;
}

size_t key_length(const void *key, kel_ssize_t klen) {
    return klen == KEL_HASH_KEY_STRING ? strlen(static_cast<const char *>(key))
                                       : static_cast<size_t>(klen);
}

// The link that points at the entry for key, or at the null ending its slot's chain.
Entry **find(kel_hash_t *ht, const void *key, size_t len, uint64_t hash) {
    Entry **pp = &ht->array[hash & ht->max];
    for (Entry *e; (e = *pp) != nullptr; pp = &e->next) {
        if (e->hash == hash && static_cast<size_t>(e->klen) == len &&
            (len == 0 || memcmp(e->key, key, len) == 0)) {
            break;
        }
    }
    return pp;
}

}  // namespace

extern "C" KEL_EXPORT kel_hash_t *kel_hash_make(kel_pool_t *p) noexcept {
    auto *ht = static_cast<kel_hash_t *>(kel_palloc(p, sizeof(kel_hash_t)));
    if (!ht) return nullptr;
    *ht = kel_hash_t{p, nullptr, 0, kInitialMax, nullptr, {}};
    ht->array = alloc_array(ht, kInitialMax);
    return ht->array ? ht : nullptr;
}

extern "C" KEL_EXPORT void *kel_hash_get(kel_hash_t *h, const void *key,
                                         kel_ssize_t klen) noexcept {
    if (klen < KEL_HASH_KEY_STRING) return nullptr;
    size_t len = key_length(key, klen);
    Entry *e = *find(h, key, len, hash_bytes(key, len));
    return e ? const_cast<void *>(e->val) : nullptr;
}

extern "C" KEL_EXPORT void kel_hash_set(kel_hash_t *h, const void *key, kel_ssize_t klen,
                                        const void *val) noexcept {
    if (klen < KEL_HASH_KEY_STRING) return;
    size_t len = key_length(key, klen);
    uint64_t hash = hash_bytes(key, len);
    Entry **pp = find(h, key, len, hash);
    if (Entry *e = *pp) {
        if (val) {
            e->val = val;
            return;
        }
        // Unlinked, but e->next stays so an iterator standing on e can go on from it.
        *pp = e->next;
        e->val = nullptr;
        e->free_next = h->free;
        h->free = e;
        --h->count;
        return;
    }
    if (!val) return;
    Entry *e = h->free;
    if (e) {
        h->free = e->free_next;
    } else {
        e = static_cast<Entry *>(kel_palloc(h->pool, sizeof(Entry)));
        if (!e) return;
    }
    *e = Entry{*pp, nullptr, key, val, static_cast<kel_ssize_t>(len), hash};
    // New entries go first in their slot.
    Entry **slot = &h->array[hash & h->max];
    e->next = *slot;
    *slot = e;
    if (++h->count > h->max) expand(h);
}

extern "C" KEL_EXPORT unsigned int kel_hash_count(kel_hash_t *h) noexcept {
    return h->count;
}

extern "C" KEL_EXPORT kel_pool_t *kel_hash_pool_get(const kel_hash_t *h) noexcept {
    return h->pool;
}

extern "C" KEL_EXPORT kel_hash_index_t *kel_hash_first(kel_pool_t *p, kel_hash_t *h) noexcept {
    kel_hash_index_t *hi = &h->iterator;
    if (p) {
        hi = static_cast<kel_hash_index_t *>(kel_palloc(p, sizeof(kel_hash_index_t)));
        if (!hi) return nullptr;
    }
    *hi = kel_hash_index_t{h, nullptr, 0};
    return kel_hash_next(hi);
}

extern "C" KEL_EXPORT kel_hash_index_t *kel_hash_next(kel_hash_index_t *hi) noexcept {
    kel_hash_t *ht = hi->ht;
    // A deleted entry still links to what followed it, so the walk goes on from the current
    // entry even after it (and possibly its successors) were deleted; deleted ones are
    // skipped.
    Entry *e = hi->cur ? hi->cur->next : nullptr;
    for (;;) {
        while (e && !e->val) e = e->next;
        if (e) break;
        if (hi->index > ht->max) {
            hi->cur = nullptr;
            return nullptr;
        }
        e = ht->array[hi->index++];
    }
    hi->cur = e;
    return hi;
}

extern "C" KEL_EXPORT void kel_hash_this(kel_hash_index_t *hi, const void **key, kel_ssize_t *klen,
                                         void **val) noexcept {
    const Entry *e = hi->cur;
    if (key) *key = e ? e->key : nullptr;
    if (klen) *klen = e ? e->klen : 0;
    if (val) *val = e ? const_cast<void *>(e->val) : nullptr;
}
