// SPDX-License-Identifier: MIT
/** @file
 * @brief Resource lists: a stock of costly, reusable resources that many threads take and give
 * back.
 * @ingroup reslist
 */
#ifndef KEL_RESLIST_H
#define KEL_RESLIST_H

#include "kel_pools.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup reslist
 * A stock of costly, reusable resources (connections, handles) that many threads take and
 * give back.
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
 * same list.
 * @{
 */

/** The list (opaque). It lives in the pool it was made in. */
typedef struct kel_reslist_t kel_reslist_t;

/** Makes one resource and stores it in *resource. params is the pointer given at creation;
 * pool is the list's pool. A failure is passed back to the caller unchanged. */
typedef kel_status_t (*kel_reslist_constructor)(void **resource, void *params, kel_pool_t *pool);
/** Disposes of one resource; same params and pool. */
typedef kel_status_t (*kel_reslist_destructor)(void *resource, void *params, kel_pool_t *pool);

/* Where the list's cleanup is registered on its pool (kel_reslist_cleanup_order_set). */
#define KEL_RESLIST_CLEANUP_ORDINARY 0 /**< an ordinary cleanup (the default) */
#define KEL_RESLIST_CLEANUP_PRE 1      /**< a pre-cleanup: runs before the pool's other cleanups */

/** Makes a list and its min idle resources (the constructor runs min times before this
 * returns). The list's cleanup is registered on pool, so clearing or destroying pool destroys
 * the idle resources.
 * @param reslist Receives the list; set only on success.
 * @param min     Idle resources kept ready.
 * @param smax    Idle resources beyond which they age out (soft_max).
 * @param hmax    Most resources at once (hard_max).
 * @param ttl     Microseconds an idle resource beyond soft_max may stay; 0 lets them go at the
 *                next maintenance.
 * @param con     Makes a resource.
 * @param de      Disposes of one.
 * @param params  Passed to both.
 * @param pool    The pool that owns the list.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL with nothing made, unless 0 <= min <= soft_max <= hard_max, hard_max != 0
 *         and ttl >= 0.
 * @return Otherwise a failure to make the mutex or condition, or the constructor's status
 *         (the resources made so far are then destroyed). */
KEL_EXPORT kel_status_t kel_reslist_create(kel_reslist_t **reslist, int min, int smax, int hmax,
                                           kel_interval_t ttl, kel_reslist_constructor con,
                                           kel_reslist_destructor de, void *params,
                                           kel_pool_t *pool) KEL_NOEXCEPT;

/** Runs the list's cleanup now and removes its registration: every idle resource is destroyed
 * (freshest first; a failing destructor does not stop the others), then the mutex and
 * condition. Resources held by callers are not touched; the list must not be used afterwards.
 * @param reslist The list.
 * @return ::KEL_SUCCESS, or the last failing destructor's status. */
KEL_EXPORT kel_status_t kel_reslist_destroy(kel_reslist_t *reslist) KEL_NOEXCEPT;

/** Hands out an idle resource (the most recently released first), or makes a new one when none
 * is idle and fewer than hard_max exist. Idle resources found older than ttl on the way are
 * destroyed (ttl 0: never). While hard_max exist and none is idle it waits for a release or an
 * invalidate: without limit, or up to the list's time-out.
 * @param reslist  The list.
 * @param resource Receives the resource.
 * @retval KEL_SUCCESS
 * @retval KEL_TIMEUP the time-out ran out, with nothing handed out.
 * @return Otherwise the status of a failing constructor or destructor, with nothing handed
 *         out. */
KEL_EXPORT kel_status_t kel_reslist_acquire(kel_reslist_t *reslist, void **resource) KEL_NOEXCEPT;

/** Gives back a resource taken with kel_reslist_acquire(): it becomes the freshest idle
 * resource. Then runs maintenance.
 * @param reslist  The list.
 * @param resource The resource.
 * @return The status of the maintenance (kel_reslist_maintain()). */
KEL_EXPORT kel_status_t kel_reslist_release(kel_reslist_t *reslist, void *resource) KEL_NOEXCEPT;

/** Destroys a resource taken with kel_reslist_acquire() instead of giving it back (a broken
 * connection); its place is freed for a new one whatever the destructor returns.
 * @param reslist  The list.
 * @param resource The resource.
 * @return The destructor's status. */
KEL_EXPORT kel_status_t kel_reslist_invalidate(kel_reslist_t *reslist, void *resource) KEL_NOEXCEPT;

/** Makes resources until min are idle (or hard_max exist); a call that made none then destroys
 * the idle resources beyond soft_max that have been idle for ttl, oldest first.
 * @param reslist The list.
 * @return ::KEL_SUCCESS, or the status of the first failing constructor or destructor, which
 *         ends the call. */
KEL_EXPORT kel_status_t kel_reslist_maintain(kel_reslist_t *reslist) KEL_NOEXCEPT;

/** Sets the longest an acquire waits. Applies to waits that begin afterwards; may be called
 * from any thread.
 * @param reslist The list.
 * @param timeout Microseconds; 0 (the value at creation) waits without limit. */
KEL_EXPORT void kel_reslist_timeout_set(kel_reslist_t *reslist,
                                        kel_interval_t timeout) KEL_NOEXCEPT;

/** The number of resources held by callers.
 * @param reslist The list.
 * @return Resources made and not idle. */
KEL_EXPORT int kel_reslist_acquired_count(kel_reslist_t *reslist) KEL_NOEXCEPT;

/** Registers the list's cleanup again. Call it before the list is shared.
 * @param reslist The list.
 * @param mode    ::KEL_RESLIST_CLEANUP_PRE: as a pre-cleanup, so idle resources are destroyed
 *                while everything else in the pool still exists; any other mode: as an
 *                ordinary cleanup. */
KEL_EXPORT void kel_reslist_cleanup_order_set(kel_reslist_t *reslist, int mode) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_RESLIST_H */
