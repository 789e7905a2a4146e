// SPDX-License-Identifier: MIT
/* Mutexes for threads of one process. */
#ifndef KEL_THREAD_MUTEX_H
#define KEL_THREAD_MUTEX_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_thread_mutex_t kel_thread_mutex_t;

#define KEL_THREAD_MUTEX_DEFAULT 0x0  /* the platform's fastest kind */
#define KEL_THREAD_MUTEX_NESTED 0x1   /* the owner may lock again; unlock as often */
#define KEL_THREAD_MUTEX_UNNESTED 0x2 /* relocking by the owner is an error, not a hang */

/* Statuses are those of the POSIX calls: an unnested mutex gives KEL_EDEADLK when its owner
 * locks it again and KEL_EPERM when a thread that does not hold it unlocks it. */

/* A mutex in pool p, destroyed with it. KEL_EINVAL for other flags. */
KEL_EXPORT kel_status_t kel_thread_mutex_create(kel_thread_mutex_t **mutex, unsigned int flags,
                                                kel_pool_t *p) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_mutex_lock(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/* KEL_EBUSY when another thread holds it. */
KEL_EXPORT kel_status_t kel_thread_mutex_trylock(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_mutex_unlock(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/* Destroys at once and drops the pool cleanup. */
KEL_EXPORT kel_status_t kel_thread_mutex_destroy(kel_thread_mutex_t *mutex) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_MUTEX_H */
