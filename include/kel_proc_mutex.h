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
 * that dies does not leave it locked forever). name must be null. The mapping is removed when
 * p is destroyed in the process that made it. */
KEL_EXPORT kel_status_t kel_proc_mutex_create(kel_proc_mutex_t **mutex, const char *name,
                                              kel_pool_t *p) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_proc_mutex_lock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_proc_mutex_trylock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_proc_mutex_unlock(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_proc_mutex_destroy(kel_proc_mutex_t *mutex) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_PROC_MUTEX_H */
