// SPDX-License-Identifier: MIT
/* Mutexes shared by processes: the parent makes one, and it keeps working in children made by
 * fork and in every process that maps the same shared memory. */
#ifndef KEL_PROC_MUTEX_H
#define KEL_PROC_MUTEX_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_proc_mutex_t kel_proc_mutex_t;

/* A process-shared mutex (a robust POSIX mutex in an anonymous shared mapping, so a holder
 * that dies does not leave it locked forever). name must be null (KEL_EINVAL otherwise): the
 * mutex is shared with children made by fork after it. The mutex is destroyed when p is
 * cleared or destroyed in the process that made it; in a child that only drops the child's
 * view of the mapping. */
KEL_EXPORT kel_status_t kel_proc_mutex_create(kel_proc_mutex_t **mutex, const char *name,
                                              kel_pool_t *p) KEL_NOEXCEPT;
/* Takes the mutex. When its holder died holding it, the lock is taken all the same and the
 * mutex made usable again (KEL_SUCCESS); what it guarded may be half-updated. */
KEL_EXPORT kel_status_t kel_proc_mutex_lock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
/* The same without waiting: KEL_EBUSY when another thread or process holds it. */
KEL_EXPORT kel_status_t kel_proc_mutex_trylock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_proc_mutex_unlock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_proc_mutex_destroy(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_PROC_MUTEX_H */
