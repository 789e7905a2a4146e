// SPDX-License-Identifier: MIT
/** @file
 * @brief Mutexes shared by processes.
 * @ingroup base_proc_mutex
 */
#ifndef KEL_PROC_MUTEX_H
#define KEL_PROC_MUTEX_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_proc_mutex
 * The parent makes one, and it keeps working in children made by fork and in every process
 * that maps the same shared memory.
 *
 * Threads: lock, trylock and unlock may be called from any thread of any process sharing the
 * mutex; create and destroy belong to the owner of the pool.
 * @{
 */

/** A process-shared mutex (opaque). */
typedef struct kel_proc_mutex_t kel_proc_mutex_t;

/** Makes a process-shared mutex: a robust POSIX mutex in an anonymous shared mapping, so a
 * holder that dies does not leave it locked forever. It is shared with children made by fork
 * after it.
 * @param mutex Receives the mutex.
 * @param name  Null.
 * @param p     The pool that owns it: the mutex is destroyed when p is cleared or destroyed in
 *              the process that made it; in a child that only drops the child's view of the
 *              mapping.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL name is not null.
 * @return Otherwise ::KEL_ENOMEM or the system's status. */
KEL_EXPORT kel_status_t kel_proc_mutex_create(kel_proc_mutex_t **mutex, const char *name,
                                              kel_pool_t *p) KEL_NOEXCEPT;
/** Takes the mutex. When its holder died holding it, the lock is taken all the same and the
 * mutex made usable again; what it guarded may be half-updated.
 * @param mutex The mutex.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_proc_mutex_lock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
/** As kel_proc_mutex_lock(), without waiting.
 * @param mutex The mutex.
 * @retval KEL_SUCCESS
 * @retval KEL_EBUSY another thread or process holds it. */
KEL_EXPORT kel_status_t kel_proc_mutex_trylock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
/** Releases the mutex.
 * @param mutex The mutex.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_proc_mutex_unlock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
/** Destroys the mutex at once (in a child: drops its view) and drops its pool cleanup.
 * @param mutex The mutex.
 * @return ::KEL_SUCCESS, or the system's status. */
KEL_EXPORT kel_status_t kel_proc_mutex_destroy(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_PROC_MUTEX_H */
