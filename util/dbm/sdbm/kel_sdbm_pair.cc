// SPDX-License-Identifier: MIT
// SDBM page operations: search, append, remove, enumerate and split the pairs of one
// 1024-byte page held in memory, and the check applied to pages read from disk.
//
// Layout: word 0 is the count n of index entries, words 1..n the index. For pair k the key
// occupies [ofs[2k-1], ofs[2k-2]) (the first key ends at the end of the page) and the value
// [ofs[2k], ofs[2k-1]); lengths follow from neighbouring offsets, and the free space is the
// one gap between the index and ofs[n].
#include <string.h>

#include "kel_sdbm_internal.h"

using kel::dbm::SDBM_PAGE_SIZE;
using kel::dbm::set_word;
using kel::dbm::word;

extern "C" KEL_EXPORT const kel_sdbm_datum_t kex__sdbm_nullitem = {nullptr, 0};

namespace {

// The most index entries a sound page may have: an even count whose index ends inside the
// page (2 + 2n <= 1024).
constexpr int kMaxEntries = (SDBM_PAGE_SIZE - 2) / 2 / 2 * 2;
static_assert(kMaxEntries == 510);

bool same_bytes(const char *a, const char *b, int n) noexcept {
    return n == 0 || memcmp(a, b, static_cast<size_t>(n)) == 0;
}

void copy_bytes(char *to, const char *from, int n) noexcept {
    if (n > 0) memcpy(to, from, static_cast<size_t>(n));
}

// Index position (odd, 1 to n - 1) of the first key equal to key, or 0. Lengths are compared
// before bytes, so a key is never matched by a prefix of it or by a longer key.
int seepair(const char *page, int n, const char *key, int siz) noexcept {
    int bound = SDBM_PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        int start = word(page, i);
        if (siz == bound - start && same_bytes(key, page + start, siz)) return i;
        bound = word(page, i + 1);
    }
    return 0;
}

}  // namespace

extern "C" KEL_EXPORT int kex__sdbm_fitpair(const char *page, int need) noexcept {
    int n = word(page, 0);
    int off = n > 0 ? word(page, n) : SDBM_PAGE_SIZE;
    int free_bytes = off - 2 * (n + 1);
    // Two more index entries come with the pair.
    return kel_int64_t{need} + 4 <= free_bytes ? 1 : 0;
}

extern "C" KEL_EXPORT void kex__sdbm_putpair(char *page, kel_sdbm_datum_t key,
                                             kel_sdbm_datum_t value) noexcept {
    int n = word(page, 0);
    int off = n > 0 ? word(page, n) : SDBM_PAGE_SIZE;
    off -= key.dsize;
    copy_bytes(page + off, key.dptr, key.dsize);
    set_word(page, n + 1, off);
    off -= value.dsize;
    copy_bytes(page + off, value.dptr, value.dsize);
    set_word(page, n + 2, off);
    set_word(page, 0, n + 2);
}

extern "C" KEL_EXPORT kel_sdbm_datum_t kex__sdbm_getpair(char *page,
                                                         kel_sdbm_datum_t key) noexcept {
    int n = word(page, 0);
    if (n == 0) return kex__sdbm_nullitem;
    int i = seepair(page, n, key.dptr, key.dsize);
    if (i == 0) return kex__sdbm_nullitem;
    int start = word(page, i + 1);
    return {page + start, word(page, i) - start};
}

extern "C" KEL_EXPORT int kex__sdbm_duppair(const char *page, kel_sdbm_datum_t key) noexcept {
    int n = word(page, 0);
    return n > 0 && seepair(page, n, key.dptr, key.dsize) != 0 ? 1 : 0;
}

extern "C" KEL_EXPORT kel_sdbm_datum_t kex__sdbm_getnkey(char *page, int num) noexcept {
    int n = word(page, 0);
    if (num < 1) return kex__sdbm_nullitem;
    kel_int64_t j = 2 * kel_int64_t{num} - 1;
    if (n == 0 || j > n) return kex__sdbm_nullitem;
    int k = static_cast<int>(j);
    int start = word(page, k);
    int end = k == 1 ? SDBM_PAGE_SIZE : word(page, k - 1);
    return {page + start, end - start};
}

extern "C" KEL_EXPORT int kex__sdbm_delpair(char *page, kel_sdbm_datum_t key) noexcept {
    int n = word(page, 0);
    if (n == 0) return 0;
    int i = seepair(page, n, key.dptr, key.dsize);
    if (i == 0) return 0;
    if (i < n - 1) {
        // Later pairs move up by the size of the removed pair, so the data stays packed
        // against the end of the page and the free space remains one gap.
        int dst = i == 1 ? SDBM_PAGE_SIZE : word(page, i - 1);
        int src = word(page, i + 1);
        int zoo = dst - src;
        int m = src - word(page, n);
        memmove(page + dst - m, page + src - m, static_cast<size_t>(m));
        for (int j = i; j <= n - 2; ++j) set_word(page, j, word(page, j + 2) + zoo);
    }
    set_word(page, 0, n - 2);
    return 1;
}

extern "C" KEL_EXPORT void kex__sdbm_splpage(char *page, char *new_page,
                                             kel_uint32_t sbit) noexcept {
    char cur[SDBM_PAGE_SIZE];
    memcpy(cur, page, sizeof cur);
    memset(page, 0, SDBM_PAGE_SIZE);
    memset(new_page, 0, SDBM_PAGE_SIZE);
    int n = word(cur, 0);
    int bound = SDBM_PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        int key_at = word(cur, i);
        int value_at = word(cur, i + 1);
        kel_sdbm_datum_t key = {cur + key_at, bound - key_at};
        kel_sdbm_datum_t value = {cur + value_at, key_at - value_at};
        auto hash = static_cast<kel_uint32_t>(kex__sdbm_hash(key.dptr, key.dsize));
        // Each half holds a subset of a page that fitted, so no room check is needed.
        kex__sdbm_putpair((hash & sbit) ? new_page : page, key, value);
        bound = value_at;
    }
}

// Refuses every page on which some datum could reach outside the page: counts that are odd
// (a key offset without its value offset) or whose index passes the end of the page, offsets
// above the running bound, values above their keys, and offsets inside the index.
extern "C" KEL_EXPORT int kex__sdbm_chkpage(const char *page) noexcept {
    int n = word(page, 0);
    if (n < 0 || n > kMaxEntries || n % 2 != 0) return 0;
    int index_end = 2 + 2 * n;
    int bound = SDBM_PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        int key_at = word(page, i);
        int value_at = word(page, i + 1);
        if (key_at > bound || value_at > key_at || value_at < index_end) return 0;
        bound = value_at;
    }
    return 1;
}
