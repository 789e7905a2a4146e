// SPDX-License-Identifier: MIT
/** @file
 * @brief Memory pools, their cleanups, and the block allocator pools draw from.
 * @ingroup base_pools
 */
#ifndef KEL_POOLS_H
#define KEL_POOLS_H

#include "kel_errno.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_pools
 * A pool hands out memory by bumping a pointer through blocks taken from a block allocator;
 * nothing is freed one by one. Clearing a pool runs its cleanups, destroys its child pools and
 * keeps its blocks for reuse (up to KEL_POOL_MAX_KEEP bytes of them; the rest go back to the
 * allocator); destroying it does the same and gives all its blocks back.
 *
 * Memory kept for reuse is bounded, so a one-off spike does not pin memory for good: a cleared
 * pool keeps at most KEL_POOL_MAX_KEEP bytes of blocks, and an allocator keeps at most
 * KEL_ALLOCATOR_MAX_FREE bytes of freed blocks; beyond that blocks go back to the system.
 *
 * Order of events when a pool is cleared or destroyed:
 *   1. pre-cleanups run, last registered first;
 *   2. child pools are destroyed (each one the same way, child first);
 *   3. ordinary cleanups run, last registered first; a cleanup may register further
 *      cleanups (or pre-cleanups) on the same pool and they run too;
 *   4. the pool's memory goes back to its allocator (destroy) or is kept (clear).
 *
 * Threads: one pool belongs to one thread at a time. Creating and destroying child pools of one
 * parent from several threads at once is safe (the parent's allocator lock guards its list of
 * children), as is using two pools that share an allocator.
 * @{
 */

/** A memory pool (opaque). */
typedef struct kel_pool_t kel_pool_t;
/** A block allocator (opaque). */
typedef struct kel_allocator_t kel_allocator_t;

/** Called with ::KEL_ENOMEM when a pool cannot get memory; its result is ignored. */
typedef int (*kel_abortfunc_t)(int retcode);

/** A block of the block allocator (struct kel_allocator_node_t). */
typedef struct kel_allocator_node_t kel_allocator_node_t;
/** Every block the allocator hands out is described by a node at its start. The memory between
 * first_avail and endp is the caller's; callers advance first_avail as they carve, and may
 * chain their nodes through next. index and endp belong to the allocator: leave them as they
 * are. */
struct kel_allocator_node_t {
    kel_allocator_node_t *next; /**< caller's chain; kel_allocator_free() follows it */
    kel_allocator_node_t **ref; /**< caller's back link, free for any use */
    kel_uint32_t index;         /**< size class, in units of ::KEL_ALLOCATOR_BOUNDARY */
    kel_uint32_t free_index;    /**< free for the caller's bookkeeping */
    char *first_avail;          /**< first free byte */
    char *endp;                 /**< one past the last byte */
};

/** Blocks are multiples of this many bytes, node included. */
#define KEL_ALLOCATOR_BOUNDARY 4096
/** Size of the node record at the start of every block, rounded for alignment. */
#define KEL_ALLOCATOR_NODE_SIZE ((sizeof(kel_allocator_node_t) + 15) & ~(size_t)15)
/** Alignment of every address kel_palloc gives. */
#define KEL_POOL_ALIGNMENT 16
/** Most bytes of freed blocks an allocator keeps for reuse (4 MiB). */
#define KEL_ALLOCATOR_MAX_FREE ((size_t)4 * 1024 * 1024)
/** Most bytes of blocks a cleared pool keeps for itself (512 KiB), its first block aside. */
#define KEL_POOL_MAX_KEEP ((size_t)512 * 1024)

/** Makes a block allocator. Freed blocks are kept for reuse (up to ::KEL_ALLOCATOR_MAX_FREE
 * bytes) and go back to the system when the allocator is destroyed. Its operations are
 * thread-safe. The allocator lives on the system heap until kel_allocator_destroy().
 * @param allocator Receives the allocator.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL allocator is null.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_allocator_create(kel_allocator_t **allocator) KEL_NOEXCEPT;
/** Gives every kept block back to the system, and frees the allocator. Blocks still handed out
 * are not touched.
 * @param allocator The allocator. */
KEL_EXPORT void kel_allocator_destroy(kel_allocator_t *allocator) KEL_NOEXCEPT;
/** Takes a block from the allocator.
 * @param allocator The allocator.
 * @param size      Bytes wanted between the node's first_avail and endp.
 * @return A node whose next is null, or null when the system refuses or the size overflows. */
KEL_EXPORT kel_allocator_node_t *kel_allocator_alloc(kel_allocator_t *allocator,
                                                     kel_size_t size) KEL_NOEXCEPT;
/** Releases a node and every node chained behind it through next.
 * @param allocator The allocator the nodes came from.
 * @param node      The first node of the chain. */
KEL_EXPORT void kel_allocator_free(kel_allocator_t *allocator,
                                   kel_allocator_node_t *node) KEL_NOEXCEPT;

/** Makes a pool. With a null parent the pool is a root pool with an allocator of its own;
 * otherwise it is a child of parent, destroyed with it, using parent's allocator and abort
 * function.
 * @param newpool Receives the pool.
 * @param parent  The parent pool, or null for a root pool.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL newpool is null.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_pool_create(kel_pool_t **newpool, kel_pool_t *parent) KEL_NOEXCEPT;
/** Makes a pool as kel_pool_create() does, with a chosen abort function and allocator.
 * @param newpool   Receives the pool.
 * @param parent    The parent pool, or null for a root pool.
 * @param abort_fn  Called when memory runs out; null: the parent's (none for a root pool).
 * @param allocator The allocator to draw from; null: the parent's, or a new one for a root.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL newpool is null.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_pool_create_ex(kel_pool_t **newpool, kel_pool_t *parent,
                                           kel_abortfunc_t abort_fn,
                                           kel_allocator_t *allocator) KEL_NOEXCEPT;
/** Runs the cleanups, destroys the child pools, and makes all memory of the pool available
 * again; its blocks stay with the pool for reuse, up to ::KEL_POOL_MAX_KEEP bytes of them.
 * @param p The pool. */
KEL_EXPORT void kel_pool_clear(kel_pool_t *p) KEL_NOEXCEPT;
/** Clears the pool and gives it and its blocks back.
 * @param p The pool. */
KEL_EXPORT void kel_pool_destroy(kel_pool_t *p) KEL_NOEXCEPT;

/** The pool's parent.
 * @param pool The pool.
 * @return The parent, or null for a root pool. */
KEL_EXPORT kel_pool_t *kel_pool_parent_get(kel_pool_t *pool) KEL_NOEXCEPT;
/** Tells whether one pool is another or an ancestor of it.
 * @param a The possible ancestor.
 * @param b The pool.
 * @return Nonzero when a is b or an ancestor of b. */
KEL_EXPORT int kel_pool_is_ancestor(kel_pool_t *a, kel_pool_t *b) KEL_NOEXCEPT;
/** The allocator a pool draws from.
 * @param pool The pool.
 * @return Its allocator. */
KEL_EXPORT kel_allocator_t *kel_pool_allocator_get(kel_pool_t *pool) KEL_NOEXCEPT;
/** The abort function called when the pool runs out of memory.
 * @param pool The pool.
 * @return The function, or null. */
KEL_EXPORT kel_abortfunc_t kel_pool_abort_get(kel_pool_t *pool) KEL_NOEXCEPT;

/** Callers built with gcc for x86 call kel_palloc() and kel_pcalloc() through the global
 * offset table at once rather than through a stub of the procedure linkage table, one jump less
 * for the most frequent calls (the symbols are bound when the program loads). This changes
 * nothing of the calls themselves. */
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define KEL_POOL_DIRECT_CALL __attribute__((noplt))
#else
#define KEL_POOL_DIRECT_CALL
#endif

/** Allocates memory that lives until the pool is cleared, aligned to ::KEL_POOL_ALIGNMENT.
 * Requests larger than a pool block get a block of their own. In AddressSanitizer builds the
 * memory a pool has not handed out is poisoned, so overflows past an allocation and uses after
 * a clear are reported.
 * @param p    The pool.
 * @param size Bytes wanted; 0 gives a valid, unique address.
 * @return The memory, or null when it cannot be served (memory exhausted, or a size so large
 *         it overflows), after calling the pool's abort function with ::KEL_ENOMEM. */
KEL_EXPORT void *kel_palloc(kel_pool_t *p, kel_size_t size) KEL_NOEXCEPT KEL_POOL_DIRECT_CALL;
/** As kel_palloc(), zero-filled.
 * @param p    The pool.
 * @param size Bytes wanted.
 * @return The memory, or null. */
KEL_EXPORT void *kel_pcalloc(kel_pool_t *p, kel_size_t size) KEL_NOEXCEPT KEL_POOL_DIRECT_CALL;

/** A cleanup: called with the data it was registered with. data identifies a registration
 * together with its function. */
typedef kel_status_t (*kel_cleanup_fn_t)(void *data);

/** Registers a cleanup to run when the pool is cleared or destroyed.
 * @param p             The pool.
 * @param data          Passed to the cleanup.
 * @param plain_cleanup Runs as plain_cleanup(data).
 * @param child_cleanup What a child process would run instead before replacing its image; the
 *                      runtime starts no processes, so it is kept for callers that do
 *                      (kel_pool_cleanup_null() when none). */
KEL_EXPORT void kel_pool_cleanup_register(kel_pool_t *p, const void *data,
                                          kel_cleanup_fn_t plain_cleanup,
                                          kel_cleanup_fn_t child_cleanup) KEL_NOEXCEPT;
/** Registers a cleanup that runs before every ordinary cleanup and before the child pools go.
 * @param p             The pool.
 * @param data          Passed to the cleanup.
 * @param plain_cleanup Runs as plain_cleanup(data). */
KEL_EXPORT void kel_pool_pre_cleanup_register(kel_pool_t *p, const void *data,
                                              kel_cleanup_fn_t plain_cleanup) KEL_NOEXCEPT;
/** Removes the most recent registration of (data, cleanup) without running it.
 * @param p       The pool.
 * @param data    The data it was registered with.
 * @param cleanup The function it was registered with. */
KEL_EXPORT void kel_pool_cleanup_kill(kel_pool_t *p, const void *data,
                                      kel_cleanup_fn_t cleanup) KEL_NOEXCEPT;
/** Removes the registration as kel_pool_cleanup_kill() does and runs cleanup(data).
 * @param p       The pool.
 * @param data    The data it was registered with.
 * @param cleanup The function it was registered with.
 * @return The cleanup's status. */
KEL_EXPORT kel_status_t kel_pool_cleanup_run(kel_pool_t *p, void *data,
                                             kel_cleanup_fn_t cleanup) KEL_NOEXCEPT;
/** A cleanup that does nothing.
 * @param data Ignored.
 * @retval KEL_SUCCESS always. */
KEL_EXPORT kel_status_t kel_pool_cleanup_null(void *data) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_POOLS_H */
