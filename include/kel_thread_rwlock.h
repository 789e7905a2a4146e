// SPDX-License-Identifier: MIT
/** @file
 * @brief Read/write locks for threads of one process.
 * @ingroup base_rwlock
 */
#ifndef KEL_THREAD_RWLOCK_H
#define KEL_THREAD_RWLOCK_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_rwlock
 * Statuses are those of the POSIX calls.
 *
 * Threads: the locking calls may be called from any thread of the process; create and destroy
 * belong to the owner of the pool.
 * @{
 */

/** A read/write lock (opaque). */
typedef struct kel_thread_rwlock_t kel_thread_rwlock_t;

/** Makes a read/write lock.
 * @param rwlock Receives the lock.
 * @param p      The pool that owns the lock; it is destroyed with it.
 * @return ::KEL_SUCCESS, ::KEL_ENOMEM, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_rwlock_create(kel_thread_rwlock_t **rwlock,
                                                 kel_pool_t *p) KEL_NOEXCEPT;
/** Takes a read hold, shared with other readers.
 * @param rwlock The lock.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_rwlock_rdlock(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;
/** Takes the write hold, alone.
 * @param rwlock The lock.
 * @return ::KEL_SUCCESS, or the POSIX call's status (::KEL_EDEADLK when the caller holds it). */
KEL_EXPORT kel_status_t kel_thread_rwlock_wrlock(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;
/** Releases a read or a write hold.
 * @param rwlock The lock.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_rwlock_unlock(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;
/** Destroys the lock at once and drops its pool cleanup.
 * @param rwlock The lock.
 * @return ::KEL_SUCCESS, or the POSIX call's status. */
KEL_EXPORT kel_status_t kel_thread_rwlock_destroy(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_RWLOCK_H */
