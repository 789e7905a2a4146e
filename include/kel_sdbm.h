/* SDBM pages: the 1024-byte pages of an SDBM page file, the operations on one page held in
 * memory, and the key hash. Pages are written little-endian on every machine, so files move
 * between machines. */
#ifndef KEL_SDBM_H
#define KEL_SDBM_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes per page of the page file. */
#define KEL_SDBM_PAGE_SIZE 1024
/* The largest key size plus value size a database stores; every such pair fits into an
 * empty page. */
#define KEL_SDBM_PAIR_MAX 1008

/* A key or value: dsize bytes at dptr, not terminated. */
typedef struct kel_sdbm_datum_t {
    char *dptr;
    int dsize;
} kel_sdbm_datum_t;

/* The datum that stands for "no such pair": a null dptr and size 0. Callers test for absence
 * by a null dptr. */
KEL_EXPORT extern const kel_sdbm_datum_t kex__sdbm_nullitem;

/* Page operations, for tools that read pages themselves. Each takes the first byte of a
 * KEL_SDBM_PAGE_SIZE-byte page buffer the caller owns; they read and write nothing else,
 * keep no state and are reentrant. Page layout (all integers signed 16-bit little-endian):
 * a count n of index entries (two per pair) at offset 0, the index at offset 2, and the keys
 * and values packed downward from the end of the page in insertion order. An all-zero page
 * is a valid empty page. Only pages that pass kex__sdbm_chkpage may be given to the others. */

/* 1 when a pair of key size plus value size need fits into the page's free space, else 0. */
KEL_EXPORT int kex__sdbm_fitpair(const char *page, int need) KEL_NOEXCEPT;
/* Appends the pair; the caller has checked the room with kex__sdbm_fitpair. */
KEL_EXPORT void kex__sdbm_putpair(char *page, kel_sdbm_datum_t key,
                                  kel_sdbm_datum_t value) KEL_NOEXCEPT;
/* The value of the first pair whose key equals key (pointing into page), or the null datum. */
KEL_EXPORT kel_sdbm_datum_t kex__sdbm_getpair(char *page, kel_sdbm_datum_t key) KEL_NOEXCEPT;
/* 1 when some pair has that key, else 0. */
KEL_EXPORT int kex__sdbm_duppair(const char *page, kel_sdbm_datum_t key) KEL_NOEXCEPT;
/* The key of pair number num, counting from 1, or the null datum. */
KEL_EXPORT kel_sdbm_datum_t kex__sdbm_getnkey(char *page, int num) KEL_NOEXCEPT;
/* Removes the first pair with that key and keeps the rest packed: 1 when one was removed,
 * 0 when the key is absent. */
KEL_EXPORT int kex__sdbm_delpair(char *page, kel_sdbm_datum_t key) KEL_NOEXCEPT;
/* Moves every pair whose key hash has the bit sbit set from page to new_page (both are
 * rewritten, compacted, each keeping the pairs' order). sbit has one bit set. */
KEL_EXPORT void kex__sdbm_splpage(char *page, char *new_page, kel_uint32_t sbit) KEL_NOEXCEPT;
/* 1 when the page is sound: an even count of at most 510 entries, and offsets that never rise
 * from one entry to the next, never pass the end of the page and never reach into the index.
 * Every datum of such a page lies inside it. */
KEL_EXPORT int kex__sdbm_chkpage(const char *page) KEL_NOEXCEPT;
/* The key hash: h = byte + 65599 * h over the bytes (taken unsigned), modulo 2^32, read as a
 * signed 32-bit number; 0 for a length of 0 or less. */
KEL_EXPORT kel_int32_t kex__sdbm_hash(const char *str, int len) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_SDBM_H */
