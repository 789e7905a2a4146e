// SPDX-License-Identifier: MIT
/* Resource lists: a stock of costly, reusable resources (connections, handles) that many threads
 * take and give back.
 *
 * The list makes resources with the caller's constructor and disposes of them with the caller's
 * destructor. It keeps at least min resources idle and ready (while fewer than hard_max exist),
 * lets idle resources beyond soft_max age out once they have been idle for ttl, never lets more
 * than hard_max exist at once, and makes acquirers wait (without limit, or up to the time-out of
 * kel_reslist_timeout_set) while hard_max exist and none is idle. Idle resources are handed out
 * most recently released first, so a few stay warm and the rest age out.
 *
 * Threads: every call but kel_reslist_timeout_set holds the list's mutex for its whole work, so
 * the constructor and destructor always run under it, one at a time per list; a slow
 * constructor holds up every other user of the list. The callbacks must not call back into the
 * same list. */
#ifndef KEL_RESLIST_H
#define KEL_RESLIST_H

#include "kel_pools.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The list (opaque). It lives in the pool it was made in. */
typedef struct kel_reslist_t kel_reslist_t;

/* Makes one resource and stores it in *resource. params is the pointer given at creation;
 * pool is the list's pool. A failure is passed back to the caller unchanged. */
typedef kel_status_t (*kel_reslist_constructor)(void **resource, void *params, kel_pool_t *pool);
/* Disposes of one resource; same params and pool. */
typedef kel_status_t (*kel_reslist_destructor)(void *resource, void *params, kel_pool_t *pool);

/* Where the list's cleanup is registered on its pool (kel_reslist_cleanup_order_set). */
#define KEL_RESLIST_CLEANUP_ORDINARY 0 /* an ordinary cleanup (the default) */
#define KEL_RESLIST_CLEANUP_PRE 1      /* a pre-cleanup: runs before the pool's other cleanups */

/* Makes a list in pool and its min idle resources (the constructor runs min times before this
 * returns). ttl is in microseconds; 0 lets idle resources beyond soft_max go at the next
 * maintenance. The list's cleanup is registered on pool, so clearing or destroying pool
 * destroys the idle resources.
 * KEL_EINVAL, with nothing made, unless 0 <= min <= soft_max <= hard_max, hard_max != 0 and
 * ttl >= 0. A failure to make the mutex or condition is returned. If the constructor fails,
 * the resources made so far are destroyed and its status is returned. *reslist is set only on
 * success. */
KEL_EXPORT kel_status_t kel_reslist_create(kel_reslist_t **reslist, int min, int smax, int hmax,
                                           kel_interval_t ttl, kel_reslist_constructor con,
                                           kel_reslist_destructor de, void *params,
                                           kel_pool_t *pool) KEL_NOEXCEPT;

/* Runs the list's cleanup now and removes its registration: every idle resource is destroyed
 * (freshest first; a failing destructor does not stop the others and the last failure's
 * status is returned), then the mutex and condition. Resources held by callers are not
 * touched; the list must not be used afterwards. */
KEL_EXPORT kel_status_t kel_reslist_destroy(kel_reslist_t *reslist) KEL_NOEXCEPT;

/* Hands out an idle resource (the most recently released first), or makes a new one when none
 * is idle and fewer than hard_max exist. Idle resources found older than ttl on the way are
 * destroyed (ttl 0: never). While hard_max exist and none is idle it waits for a release or an
 * invalidate: without limit, or up to the list's time-out (KEL_TIMEUP when it ran out, with
 * nothing handed out). The status of a failing constructor or destructor is returned, with
 * nothing handed out. */
KEL_EXPORT kel_status_t kel_reslist_acquire(kel_reslist_t *reslist, void **resource) KEL_NOEXCEPT;

/* Gives back a resource taken with acquire: it becomes the freshest idle resource. Then runs
 * maintenance and returns its status. */
KEL_EXPORT kel_status_t kel_reslist_release(kel_reslist_t *reslist, void *resource) KEL_NOEXCEPT;

/* Destroys a resource taken with acquire instead of giving it back (a broken connection); its
 * place is freed for a new one whatever the destructor returns. Returns the destructor's
 * status. */
KEL_EXPORT kel_status_t kel_reslist_invalidate(kel_reslist_t *reslist, void *resource) KEL_NOEXCEPT;

/* Makes resources until min are idle (or hard_max exist); a call that made none then destroys
 * the idle resources beyond soft_max that have been idle for ttl, oldest first. The first
 * failing constructor or destructor ends the call with its status. */
KEL_EXPORT kel_status_t kel_reslist_maintain(kel_reslist_t *reslist) KEL_NOEXCEPT;

/* Sets the longest an acquire waits, in microseconds; 0 (the value at creation) waits without
 * limit. Applies to waits that begin afterwards; may be called from any thread. */
KEL_EXPORT void kel_reslist_timeout_set(kel_reslist_t *reslist,
                                        kel_interval_t timeout) KEL_NOEXCEPT;

/* The number of resources held by callers (made and not idle). */
KEL_EXPORT int kel_reslist_acquired_count(kel_reslist_t *reslist) KEL_NOEXCEPT;

/* Registers the list's cleanup again, as a pre-cleanup for KEL_RESLIST_CLEANUP_PRE (so idle
 * resources are destroyed while everything else in the pool still exists) or as an ordinary
 * cleanup for any other mode. Call it before the list is shared. */
KEL_EXPORT void kel_reslist_cleanup_order_set(kel_reslist_t *reslist, int mode) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_RESLIST_H */
