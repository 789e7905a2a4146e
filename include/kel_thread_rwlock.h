// SPDX-License-Identifier: MIT
/* Read/write locks for threads of one process. */
#ifndef KEL_THREAD_RWLOCK_H
#define KEL_THREAD_RWLOCK_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_thread_rwlock_t kel_thread_rwlock_t;

KEL_EXPORT kel_status_t kel_thread_rwlock_create(kel_thread_rwlock_t **rwlock,
                                                 kel_pool_t *p) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_rwlock_rdlock(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_rwlock_wrlock(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;
/* Releases a read or a write hold. */
KEL_EXPORT kel_status_t kel_thread_rwlock_unlock(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_rwlock_destroy(kel_thread_rwlock_t *rwlock) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_RWLOCK_H */
