// SPDX-License-Identifier: MIT
/* Memory pools, their cleanups, and the block allocator pools draw from.
 *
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
 * children), as is using two pools that share an allocator. */
#ifndef KEL_POOLS_H
#define KEL_POOLS_H

#include "kel_errno.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_pool_t kel_pool_t;
typedef struct kel_allocator_t kel_allocator_t;

/* Called with KEL_ENOMEM when a pool cannot get memory; its result is ignored. */
typedef int (*kel_abortfunc_t)(int retcode);

/* Every block the allocator hands out is described by a node at its start. The memory between
 * first_avail and endp is the caller's; callers advance first_avail as they carve, and may
 * chain their nodes through next. index and endp belong to the allocator: leave them as they
 * are. */
typedef struct kel_allocator_node_t kel_allocator_node_t;
struct kel_allocator_node_t {
    kel_allocator_node_t *next; /* caller's chain; kel_allocator_free follows it */
    kel_allocator_node_t **ref; /* caller's back link, free for any use */
    kel_uint32_t index;         /* size class, in units of KEL_ALLOCATOR_BOUNDARY */
    kel_uint32_t free_index;    /* free for the caller's bookkeeping */
    char *first_avail;          /* first free byte */
    char *endp;                 /* one past the last byte */
};

/* Blocks are multiples of this many bytes, node included. */
#define KEL_ALLOCATOR_BOUNDARY 4096
/* Size of the node record at the start of every block, rounded for alignment. */
#define KEL_ALLOCATOR_NODE_SIZE ((sizeof(kel_allocator_node_t) + 15) & ~(size_t)15)
/* Alignment of every address kel_palloc gives. */
#define KEL_POOL_ALIGNMENT 16
/* Most bytes of freed blocks an allocator keeps for reuse (4 MiB). */
#define KEL_ALLOCATOR_MAX_FREE ((size_t)4 * 1024 * 1024)
/* Most bytes of blocks a cleared pool keeps for itself (512 KiB), its first block aside. */
#define KEL_POOL_MAX_KEEP ((size_t)512 * 1024)

/* Makes a block allocator. Freed blocks are kept for reuse (up to KEL_ALLOCATOR_MAX_FREE
 * bytes) and go back to the system when the allocator is destroyed. Its operations are
 * thread-safe. Returns KEL_SUCCESS, KEL_EINVAL for a null out pointer, or KEL_ENOMEM. */
KEL_EXPORT kel_status_t kel_allocator_create(kel_allocator_t **allocator) KEL_NOEXCEPT;
/* Gives every kept block back to the system. Blocks still handed out are not touched. */
KEL_EXPORT void kel_allocator_destroy(kel_allocator_t *allocator) KEL_NOEXCEPT;
/* Gives a node with at least size bytes between first_avail and endp, or null when the
 * system refuses or the size overflows. The node's next is null. */
KEL_EXPORT kel_allocator_node_t *kel_allocator_alloc(kel_allocator_t *allocator,
                                                     kel_size_t size) KEL_NOEXCEPT;
/* Releases node and every node chained behind it through next. */
KEL_EXPORT void kel_allocator_free(kel_allocator_t *allocator,
                                   kel_allocator_node_t *node) KEL_NOEXCEPT;

/* Makes a pool. With a null parent the pool is a root pool with an allocator of its own
 * (unless one is given); otherwise it is a child of parent, destroyed with it, using
 * parent's allocator and abort function unless others are given.
 * Returns KEL_SUCCESS, KEL_EINVAL for a null out pointer, or KEL_ENOMEM. */
KEL_EXPORT kel_status_t kel_pool_create(kel_pool_t **newpool, kel_pool_t *parent) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_pool_create_ex(kel_pool_t **newpool, kel_pool_t *parent,
                                           kel_abortfunc_t abort_fn,
                                           kel_allocator_t *allocator) KEL_NOEXCEPT;
/* Runs the cleanups, destroys the child pools, and makes all memory of the pool available
 * again; its blocks stay with the pool for reuse, up to KEL_POOL_MAX_KEEP bytes of them. */
KEL_EXPORT void kel_pool_clear(kel_pool_t *p) KEL_NOEXCEPT;
/* Clears the pool and gives it and its blocks back. */
KEL_EXPORT void kel_pool_destroy(kel_pool_t *p) KEL_NOEXCEPT;

/* The pool's parent, or null for a root pool. */
KEL_EXPORT kel_pool_t *kel_pool_parent_get(kel_pool_t *pool) KEL_NOEXCEPT;
/* Nonzero when a is b or an ancestor of b. */
KEL_EXPORT int kel_pool_is_ancestor(kel_pool_t *a, kel_pool_t *b) KEL_NOEXCEPT;
KEL_EXPORT kel_allocator_t *kel_pool_allocator_get(kel_pool_t *pool) KEL_NOEXCEPT;
/* The abort function called when the pool runs out of memory, or null. */
KEL_EXPORT kel_abortfunc_t kel_pool_abort_get(kel_pool_t *pool) KEL_NOEXCEPT;

/* Callers built with gcc for x86 call kel_palloc and kel_pcalloc through the global offset table
 * at once rather than through a stub of the procedure linkage table, one jump less for the
 * most frequent calls (the symbols are bound when the program loads). This changes nothing
 * of the calls themselves. */
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define KEL_POOL_DIRECT_CALL __attribute__((noplt))
#else
#define KEL_POOL_DIRECT_CALL
#endif

/* size bytes, aligned to KEL_POOL_ALIGNMENT, living until the pool is cleared. A size that
 * cannot be served (memory exhausted, or so large it overflows) gives null after calling the
 * pool's abort function with KEL_ENOMEM. A size of 0 gives a valid, unique address.
 * Requests larger than a pool block get a block of their own. In AddressSanitizer builds the
 * memory a pool has not handed out is poisoned, so overflows past an allocation and uses after
 * a clear are reported. */
KEL_EXPORT void *kel_palloc(kel_pool_t *p, kel_size_t size) KEL_NOEXCEPT KEL_POOL_DIRECT_CALL;
/* The same, zero-filled. */
KEL_EXPORT void *kel_pcalloc(kel_pool_t *p, kel_size_t size) KEL_NOEXCEPT KEL_POOL_DIRECT_CALL;

/* Cleanups. data identifies a registration together with its function. */
typedef kel_status_t (*kel_cleanup_fn_t)(void *data);

/* Registers plain_cleanup(data) to run when the pool is cleared or destroyed. child_cleanup is
 * the function a child process would run instead before replacing its image; the runtime
 * starts no processes, so it is kept for callers that do (kel_pool_cleanup_null when none). */
KEL_EXPORT void kel_pool_cleanup_register(kel_pool_t *p, const void *data,
                                          kel_cleanup_fn_t plain_cleanup,
                                          kel_cleanup_fn_t child_cleanup) KEL_NOEXCEPT;
/* Registers a cleanup that runs before every ordinary cleanup and before the child pools go. */
KEL_EXPORT void kel_pool_pre_cleanup_register(kel_pool_t *p, const void *data,
                                              kel_cleanup_fn_t plain_cleanup) KEL_NOEXCEPT;
/* Removes the most recent registration of (data, cleanup) without running it. */
KEL_EXPORT void kel_pool_cleanup_kill(kel_pool_t *p, const void *data,
                                      kel_cleanup_fn_t cleanup) KEL_NOEXCEPT;
/* Removes the registration as kill does, runs cleanup(data) and returns its status. */
KEL_EXPORT kel_status_t kel_pool_cleanup_run(kel_pool_t *p, void *data,
                                             kel_cleanup_fn_t cleanup) KEL_NOEXCEPT;
/* A cleanup that does nothing and returns KEL_SUCCESS. */
KEL_EXPORT kel_status_t kel_pool_cleanup_null(void *data) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_POOLS_H */
