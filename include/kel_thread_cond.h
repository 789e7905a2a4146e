// SPDX-License-Identifier: MIT
/** @file
 * @brief Condition variables over kel_thread_mutex_t.
 * @ingroup base_cond
 */
#ifndef KEL_THREAD_COND_H
#define KEL_THREAD_COND_H

#include "kel_thread_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_cond
 * Statuses are those of the POSIX calls.
 *
 * Threads: wait, signal and broadcast may be called from any thread of the process; create and
 * destroy belong to the owner of the pool.
 * @{
 */

/** A condition variable (opaque). */
typedef struct kel_thread_cond_t kel_thread_cond_t;

/** Makes a condition variable.
 * @param cond Receives it.
 * @param p    The pool that owns it; it is destroyed with it.
 * @return ::KEL_SUCCESS, ::KEL_ENOMEM, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_cond_create(kel_thread_cond_t **cond,
                                               kel_pool_t *p) KEL_NOEXCEPT;
/** Releases a mutex, waits for a signal and takes the mutex again. Wakeups may be spurious.
 * @param cond  The condition variable.
 * @param mutex Held by the caller exactly once: a nested mutex held more often is not given up
 *              by the wait.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_cond_wait(kel_thread_cond_t *cond,
                                             kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/** As kel_thread_cond_wait(), for a bounded time.
 * @param cond    The condition variable.
 * @param mutex   Held by the caller exactly once.
 * @param timeout Most microseconds to wait, on the monotonic clock.
 * @retval KEL_SUCCESS
 * @retval KEL_TIMEUP the time ran out; at once for a timeout of 0 or less (the mutex released
 *         and taken again). */
KEL_EXPORT kel_status_t kel_thread_cond_timedwait(kel_thread_cond_t *cond,
                                                  kel_thread_mutex_t *mutex,
                                                  kel_interval_t timeout) KEL_NOEXCEPT;
/** Wakes one waiter.
 * @param cond The condition variable.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_cond_signal(kel_thread_cond_t *cond) KEL_NOEXCEPT;
/** Wakes every waiter.
 * @param cond The condition variable.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_cond_broadcast(kel_thread_cond_t *cond) KEL_NOEXCEPT;
/** Destroys it at once and drops its pool cleanup.
 * @param cond The condition variable.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_cond_destroy(kel_thread_cond_t *cond) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_COND_H */
