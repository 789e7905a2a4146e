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
 * result is ignored: a thread that returns ends with KEL_SUCCESS, one that calls
 * kel_thread_exit with the status given there. */
typedef void *(*kel_thread_start_t)(kel_thread_t *thread, void *data);

/* Starts a thread running func(thread, data), joinable, with the default stack. attr must be
 * null (there is no way yet to make attributes; anything else gives KEL_EINVAL). *new_thread is
 * set before the thread starts.
 * The thread gets a pool of its own (kel_thread_pool_get): a root pool with p's abort
 * function, destroyed by the thread as it ends, which runs the cleanups of its keyed data.
 * The thread record lives until p is cleared or destroyed and the thread has ended, whichever
 * comes later, so a detached thread may outlive p. */
KEL_EXPORT kel_status_t kel_thread_create(kel_thread_t **new_thread, kel_threadattr_t *attr,
                                          kel_thread_start_t func, void *data,
                                          kel_pool_t *p) KEL_NOEXCEPT;
/* Ends the calling thread with retval as its exit status (must be called from a thread made
 * by kel_thread_create, on its own record). */
KEL_EXPORT void kel_thread_exit(kel_thread_t *thd, kel_status_t retval) KEL_NOEXCEPT;
/* Waits for the thread to end; *retval (may be null) gets its exit status (kel_thread_exit's
 * value, or KEL_SUCCESS when it returned). KEL_EINVAL for a detached thread or one already
 * joined. */
KEL_EXPORT kel_status_t kel_thread_join(kel_status_t *retval, kel_thread_t *thd) KEL_NOEXCEPT;
/* Lets the thread end without being joined. KEL_EINVAL when it was detached or joined before. */
KEL_EXPORT kel_status_t kel_thread_detach(kel_thread_t *thd) KEL_NOEXCEPT;

/* The pool that belongs to a thread, or null once the thread has ended. */
KEL_EXPORT kel_pool_t *kel_thread_pool_get(const kel_thread_t *thd) KEL_NOEXCEPT;

/* Data attached to a thread under a text key, kept in the thread's pool; cleanup (may be null)
 * is registered on that pool and so runs when the thread ends. Setting a key again replaces its
 * value and drops the cleanup of the value replaced. *data is null when nothing is stored under
 * key. Both are meant for the thread itself: its pool belongs to one thread at a time.
 * KEL_EINVAL once the thread has ended. */
KEL_EXPORT kel_status_t kel_thread_data_get(void **data, const char *key,
                                            kel_thread_t *thread) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_thread_data_set(void *data, const char *key, kel_cleanup_fn_t cleanup,
                                            kel_thread_t *thread) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_PROC_H */
