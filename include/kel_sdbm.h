// SPDX-License-Identifier: MIT
/** @file
 * @brief SDBM databases: key/value pairs in a page file and a directory bitmap.
 * @ingroup sdbm
 */
#ifndef KEL_SDBM_H
#define KEL_SDBM_H

#include "kel_file_io.h"
#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup sdbm
 * Key/value pairs in a page file (P.pag) of 1024-byte pages and a directory bitmap (P.dir)
 * that records which pages have been split. The files are the classic SDBM format; pages are
 * written little-endian on every machine, so files move between machines.
 *
 * Conventions: keys and values go in and out as kel_sdbm_datum_t by value. A datum handed out
 * points into the database's page buffer and stays valid only until the next operation on the
 * same database; copy what you keep. Null arguments give ::KEL_EINVAL.
 *
 * Threads: a handle belongs to one thread at a time. Processes that share the files are
 * coordinated by a flock on the directory file: shared for readers, exclusive for writers,
 * held either for as long as the database is open or, when it is opened with
 * ::KEL_FOPEN_SHARELOCK, only around each operation. The page operations are reentrant.
 * @{
 */

/** Bytes per page of the page file. */
#define KEL_SDBM_PAGE_SIZE 1024
/** The largest key size plus value size a database stores; every such pair fits into an
 * empty page. */
#define KEL_SDBM_PAIR_MAX 1008
/** The directory file is read and written in blocks of this many bytes. */
#define KEL_SDBM_DIR_BLOCK_SIZE 4096

/** @name Store flags
 * @{ */
#define KEL_SDBM_INSERT 0    /**< fail with ::KEL_EEXIST when the key exists */
#define KEL_SDBM_REPLACE 1   /**< replace the first pair of the key */
#define KEL_SDBM_ALLOW_DUP 2 /**< add the pair even when the key exists */
/** @} */

/** A key or value: dsize bytes at dptr, not terminated. */
typedef struct kel_sdbm_datum_t {
    char *dptr; /**< the bytes; null for no pair */
    int dsize;  /**< how many */
} kel_sdbm_datum_t;

/** An open database (opaque). */
typedef struct kel_sdbm_t kel_sdbm_t;

/** The datum that stands for "no such pair": a null dptr and size 0. Callers test for absence
 * by a null dptr. */
KEL_EXPORT extern const kel_sdbm_datum_t kex__sdbm_nullitem;

/** Opens (or with ::KEL_FOPEN_CREATE creates) the database P.dir/P.pag. Without
 * per-operation locking a read-only open holds a shared lock and a writable open an exclusive
 * lock until the database is closed, and the open waits for it. An existing page file that
 * cannot be an SDBM page file (its size not a whole number of pages, or its first page failing
 * kex__sdbm_chkpage()) is refused, both files left as they were (no directory file is created
 * beside it); with ::KEL_FOPEN_TRUNCATE the files are cut without that check.
 * @param db    Receives the handle; null on failure. The handle lives on the system heap.
 * @param name  P, the path without ".dir" or ".pag".
 * @param mode  kel_file_open() flags: without ::KEL_FOPEN_WRITE the database is read-only;
 *              with ::KEL_FOPEN_SHARELOCK (0x400) the file lock is taken per operation instead
 *              of for the whole time the database is open (that flag is not passed on);
 *              ::KEL_FOPEN_READ and ::KEL_FOPEN_BINARY are always added.
 * @param perms Permissions of files created.
 * @param p     A cleanup on p closes the database when p is cleared or destroyed.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL null arguments.
 * @retval KEL_ENOMEM the handle cannot be allocated.
 * @retval KEL_EFAILED a page file of something else.
 * @return Otherwise the runtime's status of a failed open, lock, size query or read. */
KEL_EXPORT kel_status_t kel_sdbm_open(kel_sdbm_t **db, const char *name, kel_int32_t mode,
                                      kel_fileperms_t perms, kel_pool_t *p) KEL_NOEXCEPT;
/** Unlocks and closes the files and frees the handle at once (the pool's cleanup is dropped).
 * @param db The database.
 * @retval KEL_SUCCESS always. */
KEL_EXPORT kel_status_t kel_sdbm_close(kel_sdbm_t *db) KEL_NOEXCEPT;

/** Looks a key up.
 * @param db    The database.
 * @param value Receives the value of the first pair stored under key, or the null datum when
 *              there is none; not touched on failure.
 * @param key   The key.
 * @retval KEL_SUCCESS also when there is no such pair.
 * @retval KEL_EINVAL a null database, value or key pointer or a key size of 0 or less.
 * @retval KEL_ENOSPC the key's page on disk fails its check.
 * @return Otherwise a lock or read failure. */
KEL_EXPORT kel_status_t kel_sdbm_fetch(kel_sdbm_t *db, kel_sdbm_datum_t *value,
                                       kel_sdbm_datum_t key) KEL_NOEXCEPT;
/** Stores a pair. A full page is split by one more bit of the key hash, at most 10 times per
 * store.
 * @param db    The database.
 * @param key   The key.
 * @param value The value.
 * @param flags ::KEL_SDBM_INSERT, ::KEL_SDBM_REPLACE or ::KEL_SDBM_ALLOW_DUP.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a null database or key pointer, a key size of 0 or less, a negative value
 *         size, a null value pointer with a size above 0, key size plus value size above
 *         ::KEL_SDBM_PAIR_MAX, or a read-only database (nothing is changed then).
 * @retval KEL_EEXIST an existing key with ::KEL_SDBM_INSERT.
 * @retval KEL_ENOSPC 10 splits made no room (the pages and directory bits written so far
 *         stay), or the key's page fails its check.
 * @return Otherwise a lock, read or write failure. */
KEL_EXPORT kel_status_t kel_sdbm_store(kel_sdbm_t *db, kel_sdbm_datum_t key, kel_sdbm_datum_t value,
                                       int flags) KEL_NOEXCEPT;
/** Removes the first pair stored under a key.
 * @param db  The database.
 * @param key The key.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL as for kel_sdbm_store().
 * @retval KEL_EFAILED the key is absent.
 * @retval KEL_ENOSPC the key's page fails its check.
 * @return Otherwise a lock, read or write failure. */
KEL_EXPORT kel_status_t kel_sdbm_delete(kel_sdbm_t *db, kel_sdbm_datum_t key) KEL_NOEXCEPT;

/** Starts an iteration at page 0. Keys come page by page in page-file order and, within a
 * page, in the order they were stored. Lookups and stores between the calls are allowed: the
 * iteration reads its page again when they moved the buffer elsewhere.
 * @param db  The database.
 * @param key Receives the key; the null datum unless a key is returned.
 * @retval KEL_SUCCESS with a key.
 * @retval KEL_EOF at the end.
 * @retval KEL_EINVAL null arguments.
 * @retval KEL_EFAILED a page on disk fails its check.
 * @return Otherwise a lock or read failure. */
KEL_EXPORT kel_status_t kel_sdbm_firstkey(kel_sdbm_t *db, kel_sdbm_datum_t *key) KEL_NOEXCEPT;
/** Goes on with an iteration started by kel_sdbm_firstkey().
 * @param db  The database.
 * @param key Receives the key; the null datum unless a key is returned.
 * @return As kel_sdbm_firstkey(). */
KEL_EXPORT kel_status_t kel_sdbm_nextkey(kel_sdbm_t *db, kel_sdbm_datum_t *key) KEL_NOEXCEPT;

/** Tells whether the database is read-only.
 * @param db The database.
 * @return Non-zero when it was opened without ::KEL_FOPEN_WRITE. */
KEL_EXPORT int kel_sdbm_rdonly(kel_sdbm_t *db) KEL_NOEXCEPT;

/** Takes the database's file lock, or nests inside the one held. Taking the lock from the
 * unlocked state forgets the cached page and directory block and re-reads the directory size,
 * so changes made by other processes are seen. Every successful lock needs one
 * kel_sdbm_unlock().
 * @param db   The database.
 * @param type ::KEL_FLOCK_SHARED or ::KEL_FLOCK_EXCLUSIVE in the low four bits; higher bits
 *             (::KEL_FLOCK_NONBLOCK) go to kel_file_lock() unchanged.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL another type, or an exclusive request while a shared lock is held (a
 *         shared lock is never promoted).
 * @retval KEL_EAGAIN with ::KEL_FLOCK_NONBLOCK, another process holds a conflicting lock.
 * @return Otherwise a lock or size failure. */
KEL_EXPORT kel_status_t kel_sdbm_lock(kel_sdbm_t *db, int type) KEL_NOEXCEPT;
/** Undoes one kel_sdbm_lock(); the file is unlocked when the count falls to 0.
 * @param db The database.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL no lock is held.
 * @return Otherwise an unlock failure. */
KEL_EXPORT kel_status_t kel_sdbm_unlock(kel_sdbm_t *db) KEL_NOEXCEPT;

/** @name Page operations
 * For tools that read pages themselves. Each takes the first byte of a
 * ::KEL_SDBM_PAGE_SIZE-byte page buffer the caller owns; they read and write nothing else,
 * keep no state and are reentrant. Page layout (all integers signed 16-bit little-endian):
 * a count n of index entries (two per pair) at offset 0, the index at offset 2, and the keys
 * and values packed downward from the end of the page in insertion order. An all-zero page
 * is a valid empty page. Only pages that pass kex__sdbm_chkpage() may be given to the others.
 * @{
 */

/** Tells whether a pair fits into the page's free space.
 * @param page The page.
 * @param need Key size plus value size.
 * @return 1 when it fits, else 0. */
KEL_EXPORT int kex__sdbm_fitpair(const char *page, int need) KEL_NOEXCEPT;
/** Appends a pair; the caller has checked the room with kex__sdbm_fitpair().
 * @param page  The page.
 * @param key   The key.
 * @param value The value. */
KEL_EXPORT void kex__sdbm_putpair(char *page, kel_sdbm_datum_t key,
                                  kel_sdbm_datum_t value) KEL_NOEXCEPT;
/** Looks a key up in a page.
 * @param page The page.
 * @param key  The key.
 * @return The value of the first pair whose key equals key (pointing into page), or the null
 *         datum. */
KEL_EXPORT kel_sdbm_datum_t kex__sdbm_getpair(char *page, kel_sdbm_datum_t key) KEL_NOEXCEPT;
/** Tells whether some pair of the page has a key.
 * @param page The page.
 * @param key  The key.
 * @return 1 when some pair has that key, else 0. */
KEL_EXPORT int kex__sdbm_duppair(const char *page, kel_sdbm_datum_t key) KEL_NOEXCEPT;
/** The key of a pair of the page by number.
 * @param page The page.
 * @param num  The pair's number, counting from 1.
 * @return Its key, or the null datum. */
KEL_EXPORT kel_sdbm_datum_t kex__sdbm_getnkey(char *page, int num) KEL_NOEXCEPT;
/** Removes the first pair with a key and keeps the rest packed.
 * @param page The page.
 * @param key  The key.
 * @return 1 when one was removed, 0 when the key is absent. */
KEL_EXPORT int kex__sdbm_delpair(char *page, kel_sdbm_datum_t key) KEL_NOEXCEPT;
/** Moves every pair whose key hash has a bit set to another page (both are rewritten,
 * compacted, each keeping the pairs' order).
 * @param page     The page split.
 * @param new_page Receives the pairs moved.
 * @param sbit     The bit; one bit set. */
KEL_EXPORT void kex__sdbm_splpage(char *page, char *new_page, kel_uint32_t sbit) KEL_NOEXCEPT;
/** Checks a page: an even count of at most 510 entries, and offsets that never rise from one
 * entry to the next, never pass the end of the page and never reach into the index. Every
 * datum of such a page lies inside it.
 * @param page The page.
 * @return 1 when the page is sound, else 0. */
KEL_EXPORT int kex__sdbm_chkpage(const char *page) KEL_NOEXCEPT;
/** The key hash: h = byte + 65599 * h over the bytes (taken unsigned), modulo 2^32, read as a
 * signed 32-bit number.
 * @param str The bytes.
 * @param len How many.
 * @return The hash; 0 for a length of 0 or less. */
KEL_EXPORT kel_int32_t kex__sdbm_hash(const char *str, int len) KEL_NOEXCEPT;
/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_SDBM_H */
