/* Threads: start, end, wait for, detach, and per-thread data kept by key. */
#ifndef KEL_THREAD_PROC_H
#define KEL_THREAD_PROC_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_thread_t kel_thread_t;
typedef struct kel_threadattr_t kel_threadattr_t;

/* The function a thread runs: it gets its own thread and the argument given at creation. Its
 * result is the thread's exit value unless it calls kel_thread_exit. */
typedef void *(*kel_thread_start_t)(kel_thread_t *thread, void *data);

/* Starts a thread running func(thread, data). attr may be null (joinable, default stack).
 * The thread record and a pool of the thread's own (a child of p, destroyed when the thread
 * ends) live until p is destroyed. */
KEL_EXPORT kel_status_t kel_thread_create(kel_thread_t **new_thread, kel_threadattr_t *attr,
                                          kel_thread_start_t func, void *data,
                                          kel_pool_t *p) KEL_NOEXCEPT;
/* Ends the calling thread with retval as its exit status (must be called from a thread made
 * by kel_thread_create, on its own record). */
KEL_EXPORT void kel_thread_exit(kel_thread_t *thd, kel_status_t retval) KEL_NOEXCEPT;
/* Waits for the thread to end; *retval gets its exit status (kel_thread_exit's value, or
 * KEL_SUCCESS when it returned). KEL_EINVAL for a detached thread. */
KEL_EXPORT kel_status_t kel_thread_join(kel_status_t *retval, kel_thread_t *thd) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_detach(kel_thread_t *thd) KEL_NOEXCEPT;

/* The pool that belongs to a running thread (a child of the pool it was made in). */
KEL_EXPORT kel_pool_t *kel_thread_pool_get(const kel_thread_t *thd) KEL_NOEXCEPT;

/* Data attached to a thread record under a text key; cleanup (may be null) is registered on
 * the thread's pool. *data is null when nothing is stored under key. */
KEL_EXPORT kel_status_t kel_thread_data_get(void **data, const char *key,
                                            kel_thread_t *thread) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_data_set(void *data, const char *key,
                                            kel_cleanup_fn_t cleanup,
                                            kel_thread_t *thread) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_PROC_H */
