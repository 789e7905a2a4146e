// SPDX-License-Identifier: MIT
/** @file
 * @brief Hash tables in pools, from keys of any bytes to pointers.
 * @ingroup base_hash
 */
#ifndef KEL_HASH_H
#define KEL_HASH_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_hash
 * The table stores the key and value pointers, not copies: both must live as long as their
 * entry. The table itself lives in the pool it was made in.
 *
 * The table is an array of slots (a power of two, starting at 16) with a chain of entries in
 * each; it doubles when it holds more entries than slots. Keys are hashed with a fixed 64-bit
 * multiply-and-fold hash. Deleted entries are kept for later insertions, so a table whose size
 * stays bounded stops taking memory from its pool however many sets and deletes it sees.
 *
 * Iteration order: entries come in the order of their slots, and within a slot the most recently
 * added first. It depends only on the sequence of sets and deletes, so the same operations
 * always iterate the same way. Deleting the entry an iteration has just returned (or any other)
 * is safe during the iteration: no entry is returned twice or after its deletion. Adding entries
 * during one may reuse deleted entries or grow the table, after which the iteration may miss or
 * repeat entries (it still ends).
 *
 * Threads: a table belongs to one thread at a time.
 * @{
 */

/** Key length meaning "the key is NUL-terminated text". Other negative lengths are refused:
 * kel_hash_get() finds nothing and kel_hash_set() stores nothing. */
#define KEL_HASH_KEY_STRING (-1)

/** A hash table (opaque). */
typedef struct kel_hash_t kel_hash_t;
/** A position of an iteration over a table (opaque). */
typedef struct kel_hash_index_t kel_hash_index_t;

/** Makes an empty table.
 * @param p The pool that owns the table.
 * @return The table, or null if memory runs out. */
KEL_EXPORT kel_hash_t *kel_hash_make(kel_pool_t *p) KEL_NOEXCEPT;
/** Looks a key up.
 * @param h    The table.
 * @param key  The key's bytes.
 * @param klen Its length, or ::KEL_HASH_KEY_STRING.
 * @return The value stored under key, or null. */
KEL_EXPORT void *kel_hash_get(kel_hash_t *h, const void *key, kel_ssize_t klen) KEL_NOEXCEPT;
/** Stores a value under a key, replacing the value (not the key pointer) of an existing entry.
 * If memory runs out for a new entry, nothing is stored.
 * @param h    The table.
 * @param key  The key's bytes, kept by pointer.
 * @param klen Its length, or ::KEL_HASH_KEY_STRING.
 * @param val  The value, kept by pointer; null deletes the entry. */
KEL_EXPORT void kel_hash_set(kel_hash_t *h, const void *key, kel_ssize_t klen,
                             const void *val) KEL_NOEXCEPT;
/** The number of entries.
 * @param h The table.
 * @return How many entries it holds. */
KEL_EXPORT unsigned int kel_hash_count(kel_hash_t *h) KEL_NOEXCEPT;
/** The pool a table lives in.
 * @param h The table.
 * @return Its pool. */
KEL_EXPORT kel_pool_t *kel_hash_pool_get(const kel_hash_t *h) KEL_NOEXCEPT;

/** Starts an iteration.
 * @param p With a pool the index is allocated there, so several iterations may run at once;
 *          with null the table's own index is used.
 * @param h The table.
 * @return The first entry, or null for an empty table. */
KEL_EXPORT kel_hash_index_t *kel_hash_first(kel_pool_t *p, kel_hash_t *h) KEL_NOEXCEPT;
/** Moves an iteration on.
 * @param hi The position.
 * @return The next entry, or null at the end. */
KEL_EXPORT kel_hash_index_t *kel_hash_next(kel_hash_index_t *hi) KEL_NOEXCEPT;
/** The current entry of an iteration.
 * @param hi   The position.
 * @param key  Receives the key; may be null.
 * @param klen Receives the key length; may be null.
 * @param val  Receives the value; may be null. */
KEL_EXPORT void kel_hash_this(kel_hash_index_t *hi, const void **key, kel_ssize_t *klen,
                              void **val) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_HASH_H */
