// SPDX-License-Identifier: MIT
/** @file
 * @brief Mutexes for threads of one process.
 * @ingroup base_mutex
 */
#ifndef KEL_THREAD_MUTEX_H
#define KEL_THREAD_MUTEX_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_mutex
 * Statuses are those of the POSIX calls: an unnested mutex gives ::KEL_EDEADLK when its owner
 * locks it again and ::KEL_EPERM when a thread that does not hold it unlocks it.
 *
 * Threads: lock, trylock and unlock may be called from any thread of the process; create and
 * destroy belong to the owner of the pool.
 * @{
 */

/** A mutex (opaque). */
typedef struct kel_thread_mutex_t kel_thread_mutex_t;

#define KEL_THREAD_MUTEX_DEFAULT 0x0  /**< the platform's fastest kind */
#define KEL_THREAD_MUTEX_NESTED 0x1   /**< the owner may lock again; unlock as often */
#define KEL_THREAD_MUTEX_UNNESTED 0x2 /**< relocking by the owner is an error, not a hang */

/** Makes a mutex.
 * @param mutex Receives the mutex.
 * @param flags ::KEL_THREAD_MUTEX_DEFAULT, ::KEL_THREAD_MUTEX_NESTED or
 *              ::KEL_THREAD_MUTEX_UNNESTED.
 * @param p     The pool that owns the mutex; it is destroyed with it.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL other flags.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_thread_mutex_create(kel_thread_mutex_t **mutex, unsigned int flags,
                                                kel_pool_t *p) KEL_NOEXCEPT;
/** Takes the mutex, waiting as long as it takes.
 * @param mutex The mutex.
 * @return ::KEL_SUCCESS, or ::KEL_EDEADLK (unnested, held by the caller). */
KEL_EXPORT kel_status_t kel_thread_mutex_lock(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/** Takes the mutex if it is free.
 * @param mutex The mutex.
 * @retval KEL_SUCCESS
 * @retval KEL_EBUSY another thread holds it. */
KEL_EXPORT kel_status_t kel_thread_mutex_trylock(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/** Releases the mutex.
 * @param mutex The mutex.
 * @return ::KEL_SUCCESS, or ::KEL_EPERM (unnested, not held by the caller). */
KEL_EXPORT kel_status_t kel_thread_mutex_unlock(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/** Destroys the mutex at once and drops its pool cleanup.
 * @param mutex The mutex.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_mutex_destroy(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_MUTEX_H */
