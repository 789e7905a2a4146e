// SPDX-License-Identifier: MIT
/** @file
 * @brief The relocatable memory manager: blocks inside one region of memory the caller
 * provides, named by offset.
 * @ingroup rmm
 */
#ifndef KEL_RMM_H
#define KEL_RMM_H

#include "kel_pools.h"
#include "kel_proc_mutex.h"
#include "kel_thread_mutex.h"
#include "kel_thread_rwlock.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup rmm
 * Allocates blocks inside one region of memory the caller provides, typically shared memory
 * that several processes map at different addresses. Blocks
 * are named by their offset from the start of the region, never by address, so an offset
 * handed out in one process is valid in every process that maps the region; all bookkeeping
 * lives inside the region.
 *
 * Region layout (shared by every process using the region; every field is a kel_size_t in the
 * machine's byte order, offsets count from the start of the region, offset 0 means none):
 * - offset 0: the region header, kel_rmm_region_hdr_t, ::KEL_RMM_HDR_SIZE bytes.
 * - from ::KEL_RMM_HDR_SIZE to region_size: blocks, each a kel_rmm_block_hdr_t of
 *   ::KEL_RMM_BLOCK_HDR_SIZE bytes followed by its payload; size counts the header too. The
 *   payload's offset is what allocation hands out.
 *
 * The blocks tile the region. Each is in exactly one of two doubly linked lists, the used list
 * (from first_used) and the free list (from first_free), both in ascending offset order; no two
 * free blocks touch (freeing merges a block with free neighbours). Block sizes are multiples of
 * KEL_RMM_ALIGNMENT, except that the last block also holds the region's odd tail bytes.
 *
 * Allocation: best fit, an exact fit taken at once, else the smallest block above the size
 * (the lowest offset among equal sizes). A block is split only when it exceeds the size by
 * more than a block header; otherwise the caller gets it whole.
 *
 * Index: so that a call costs about the same with ten thousand live blocks as with a hundred,
 * free blocks of 104 bytes or more carry in their payloads the nodes of two search trees over
 * the free blocks (by offset, and by size and offset), and the first of them an anchor, tagged
 * with a magic number, that holds their roots. The lists and headers stay the authority: the
 * index only finds faster what the lists say, and every call gives the same offsets and leaves
 * the same headers as walking the lists would. A region formatted without the index, or whose
 * index was overwritten (a payload written after its block was freed), is indexed anew from
 * the lists by attach, or by the first call that finds the index damaged.
 *
 * Checks: init refuses a region smaller than KEL_RMM_MIN_REGION_SIZE, or one not aligned for
 * kel_size_t. Free refuses (with KEL_EINVAL, changing nothing) an offset that is not the
 * payload of a used block: one outside the region, misaligned, inside free space, or whose list
 * neighbours do not point back at it. Every walk of a list stays inside the region and stops at
 * a link that does not lead forwards, so a damaged region cannot make a call loop or touch
 * memory outside it (a block header forged inside a payload is beyond what can be detected).
 *
 * Threads and locks: init, destroy, malloc, calloc, realloc and free hold the caller's lock, if
 * any, while they touch the region; with a process mutex this serialises every process sharing it.
 * A read lock is taken shared: the caller chooses the kind and answers for it. Detach and the
 * address and offset conversions take no lock; attach takes it only to build a missing index.
 *
 * Handles are process-local and live in the pool they were made in; detach releases nothing.
 * @{
 */

/** An offset into the region; 0 means none (and an allocation result of 0, failure). */
typedef kel_size_t kel_rmm_off_t;

/** A handle on a region (opaque). */
typedef struct kel_rmm_t kel_rmm_t;

/** The region header, at offset 0. */
typedef struct kel_rmm_region_hdr_t {
    kel_size_t region_size; /**< bytes in the whole region; 0 after destroy */
    kel_size_t first_used;  /**< offset of the first used block, 0 if none */
    kel_size_t first_free;  /**< offset of the first free block, 0 if none */
} kel_rmm_region_hdr_t;

/** The header at the start of every block. */
typedef struct kel_rmm_block_hdr_t {
    kel_size_t size; /**< bytes in the whole block, header included */
    kel_size_t prev; /**< offset of the previous block of the same list, 0 if first */
    kel_size_t next; /**< offset of the next block of the same list, 0 if last */
} kel_rmm_block_hdr_t;

/** Block sizes and payload offsets are multiples of this. */
#define KEL_RMM_ALIGNMENT 8
/** @p n rounded up to ::KEL_RMM_ALIGNMENT. */
#define KEL_RMM_ALIGN(n) (((n) + (KEL_RMM_ALIGNMENT - 1)) & ~(kel_size_t)(KEL_RMM_ALIGNMENT - 1))
/** Bytes of the region header, rounded up to the alignment. */
#define KEL_RMM_HDR_SIZE KEL_RMM_ALIGN(sizeof(kel_rmm_region_hdr_t))
/** Bytes of each block header, rounded up to the alignment. */
#define KEL_RMM_BLOCK_HDR_SIZE KEL_RMM_ALIGN(sizeof(kel_rmm_block_hdr_t))
/** The smallest region init takes: the header and one block header. */
#define KEL_RMM_MIN_REGION_SIZE (KEL_RMM_HDR_SIZE + KEL_RMM_BLOCK_HDR_SIZE)

/** @name The kinds of lock a caller may hand in
 * @{ */
#define KEL_RMM_LOCK_NONE 0         /**< no lock */
#define KEL_RMM_LOCK_PROC_MUTEX 1   /**< kel_proc_mutex_lock() / _unlock */
#define KEL_RMM_LOCK_THREAD_MUTEX 2 /**< kel_thread_mutex_lock() / _unlock */
#define KEL_RMM_LOCK_READ 3         /**< kel_thread_rwlock_rdlock() / _unlock */
#define KEL_RMM_LOCK_WRITE 4        /**< kel_thread_rwlock_wrlock() / _unlock */
/** @} */

/** The caller's lock: kind says which member of handle is meant. */
typedef struct kel_rmm_lock_t {
    int kind; /**< one of the KEL_RMM_LOCK_ kinds */
    /** The lock itself. */
    union {
        kel_proc_mutex_t *proc_mutex;     /**< with ::KEL_RMM_LOCK_PROC_MUTEX */
        kel_thread_mutex_t *thread_mutex; /**< with ::KEL_RMM_LOCK_THREAD_MUTEX */
        kel_thread_rwlock_t *rwlock;      /**< with ::KEL_RMM_LOCK_READ or ::KEL_RMM_LOCK_WRITE */
    } handle;
} kel_rmm_lock_t;

/** Formats memory as an empty region (one free block) and makes a handle for it.
 * @param rmm     Receives the handle.
 * @param lock    Copied; null: no lock.
 * @param membuf  The region.
 * @param memsize Its size.
 * @param p       The pool that owns the handle.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a lock kind that is not one of the above, a null region, a region smaller
 *         than ::KEL_RMM_MIN_REGION_SIZE or one not aligned for ::kel_size_t.
 * @retval KEL_ENOMEM
 * @return Otherwise the failure of taking or releasing the lock. */
KEL_EXPORT kel_status_t kel_rmm_init(kel_rmm_t **rmm, kel_rmm_lock_t *lock, void *membuf,
                                     kel_size_t memsize, kel_pool_t *p) KEL_NOEXCEPT;

/** Makes a handle for a region another process formatted, reading its size from the region.
 * It changes nothing and takes no lock, unless the index of the free blocks is missing or
 * damaged: then it builds the index (in the free blocks' payloads only) under the lock.
 * @param rmm    Receives the handle.
 * @param lock   Copied; null: no lock.
 * @param membuf This process's view of the region.
 * @param p      The pool that owns the handle.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL as for kel_rmm_init() (except the size).
 * @retval KEL_ENOMEM
 * @return or the lock's failure, when the index had to be built. */
KEL_EXPORT kel_status_t kel_rmm_attach(kel_rmm_t **rmm, kel_rmm_lock_t *lock, void *membuf,
                                       kel_pool_t *p) KEL_NOEXCEPT;

/** Does nothing: the handle stays in its pool.
 * @param rmm The handle.
 * @retval KEL_SUCCESS always. */
KEL_EXPORT kel_status_t kel_rmm_detach(kel_rmm_t *rmm) KEL_NOEXCEPT;

/** Wipes the region under the lock: unlinks every block and sets the header to 0, so nothing
 * can be allocated until kel_rmm_init() formats it again.
 * @param rmm The handle.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a bad lock kind.
 * @return Otherwise the failure of taking or releasing the lock. */
KEL_EXPORT kel_status_t kel_rmm_destroy(kel_rmm_t *rmm) KEL_NOEXCEPT;

/** Allocates a block.
 * @param rmm     The handle.
 * @param reqsize Bytes of payload; 0 gives a header-only block.
 * @return The payload's offset, or 0 when no free block is large enough, the size overflows,
 *         or the lock cannot be taken. */
KEL_EXPORT kel_rmm_off_t kel_rmm_malloc(kel_rmm_t *rmm, kel_size_t reqsize) KEL_NOEXCEPT;

/** As kel_rmm_malloc(), with the first reqsize bytes (rounded up to ::KEL_RMM_ALIGNMENT) of the
 * payload set to zero.
 * @param rmm     The handle.
 * @param reqsize Bytes of payload.
 * @return The payload's offset, or 0. */
KEL_EXPORT kel_rmm_off_t kel_rmm_calloc(kel_rmm_t *rmm, kel_size_t reqsize) KEL_NOEXCEPT;

/** Moves a payload into a new block, copying as much as both hold, and frees the old block;
 * all under one hold of the lock.
 * @param rmm     The handle.
 * @param entity  The payload's address in this process's view of the region; null is malloc.
 * @param reqsize Bytes of the new payload.
 * @return The new offset, or 0 on failure (entity not the payload of a used block, no room, an
 *         overflowing size, a lock that cannot be taken), the old block left as it was. */
KEL_EXPORT kel_rmm_off_t kel_rmm_realloc(kel_rmm_t *rmm, void *entity,
                                         kel_size_t reqsize) KEL_NOEXCEPT;

/** Frees a block.
 * @param rmm    The handle.
 * @param entity The offset of its payload.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL entity is not the payload of a used block, or the lock kind is bad (the
 *         region unchanged).
 * @return Otherwise the failure of taking or releasing the lock. */
KEL_EXPORT kel_status_t kel_rmm_free(kel_rmm_t *rmm, kel_rmm_off_t entity) KEL_NOEXCEPT;

/** The address of an offset in this process (no range test).
 * @param rmm    The handle.
 * @param entity The offset; 0 is the region's start.
 * @return The address. */
KEL_EXPORT void *kel_rmm_addr_get(kel_rmm_t *rmm, kel_rmm_off_t entity) KEL_NOEXCEPT;

/** The offset of an address (no range test).
 * @param rmm    The handle.
 * @param entity The address.
 * @return The offset. */
KEL_EXPORT kel_rmm_off_t kel_rmm_offset_get(kel_rmm_t *rmm, void *entity) KEL_NOEXCEPT;

/** The bytes a region needs beyond its payloads for a number of allocations: the region header
 * plus, per block, its header and up to ::KEL_RMM_ALIGNMENT bytes of rounding.
 * @param n The allocations; a negative n counts as 0.
 * @return The bytes. */
KEL_EXPORT kel_size_t kel_rmm_overhead_get(int n) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_RMM_H */
