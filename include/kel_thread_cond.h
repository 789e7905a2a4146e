// SPDX-License-Identifier: MIT
/* Condition variables over kel_thread_mutex_t. */
#ifndef KEL_THREAD_COND_H
#define KEL_THREAD_COND_H

#include "kel_thread_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_thread_cond_t kel_thread_cond_t;

KEL_EXPORT kel_status_t kel_thread_cond_create(kel_thread_cond_t **cond,
                                               kel_pool_t *p) KEL_NOEXCEPT;
/* Releases mutex, waits for a signal and takes mutex again. Wakeups may be spurious. The
 * caller holds mutex exactly once: a nested mutex held more often is not given up by the
 * wait. */
KEL_EXPORT kel_status_t kel_thread_cond_wait(kel_thread_cond_t *cond,
                                             kel_thread_mutex_t *mutex) KEL_NOEXCEPT;
/* The same for at most timeout microseconds (measured on the monotonic clock): KEL_TIMEUP
 * when it ran out. A timeout of 0 or less gives KEL_TIMEUP at once (the mutex released and
 * taken again). */
KEL_EXPORT kel_status_t kel_thread_cond_timedwait(kel_thread_cond_t *cond,
                                                  kel_thread_mutex_t *mutex,
                                                  kel_interval_t timeout) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_cond_signal(kel_thread_cond_t *cond) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_cond_broadcast(kel_thread_cond_t *cond) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_cond_destroy(kel_thread_cond_t *cond) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_COND_H */
