// SPDX-License-Identifier: MIT
/** @file
 * @brief Threads: start, end, wait for, detach, and per-thread data kept by key.
 * @ingroup base_threads
 */
#ifndef KEL_THREAD_PROC_H
#define KEL_THREAD_PROC_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_threads
 * Threads: kel_thread_create() is called by the owner of its pool, and may run at the same
 * time as joins and detaches of that pool's threads from other threads; kel_thread_join() and
 * kel_thread_detach() may be called from any thread; a thread's pool and keyed data belong to
 * the thread itself.
 * @{
 */

/** A thread (opaque). */
typedef struct kel_thread_t kel_thread_t;
/** Thread attributes (opaque; none can be made yet). */
typedef struct kel_threadattr_t kel_threadattr_t;

/** The function a thread runs: it gets its own thread and the argument given at creation. Its
 * result is ignored: a thread that returns ends with KEL_SUCCESS, one that calls
 * kel_thread_exit with the status given there. */
typedef void *(*kel_thread_start_t)(kel_thread_t *thread, void *data);

/** Starts a thread running func(thread, data), joinable, with the default stack.
 *
 * The thread gets a pool of its own (kel_thread_pool_get()): a root pool with p's abort
 * function, destroyed by the thread as it ends, which runs the cleanups of its keyed data.
 * The thread record belongs to p. Once the thread has been joined, or has ended after being
 * detached, p keeps the record for the next kel_thread_create on p instead of growing, so p
 * holds at most as many records as it ever had threads alive at once (running, or ended and
 * not yet joined or detached). Clearing or destroying p frees the records it kept and detaches
 * its threads nobody joined or detached; after that a handle is good only to its own thread,
 * until it ends, so a detached thread may outlive p.
 * A stale handle (of a thread joined, or ended after being detached) still names a record of
 * p's until p is cleared or destroyed: join and detach on it give KEL_EINVAL and
 * kel_thread_pool_get null, until a later start on p reuses the record (the one let go longest
 * ago first); from then on the stale handle names that new thread, as a closed descriptor's
 * number may name the next file opened. It never reaches a thread half started.
 *
 * Threads: p's owner calls it; it may run at the same time as joins and detaches of p's
 * threads from other threads.
 * @param new_thread Receives the thread, set before the thread starts.
 * @param attr       Null (there is no way yet to make attributes).
 * @param func       What the thread runs.
 * @param data       Passed to func.
 * @param p          The pool that owns the thread record.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL attr is not null.
 * @retval KEL_ENOMEM
 * @return Otherwise the system's status when no thread can be started. */
KEL_EXPORT kel_status_t kel_thread_create(kel_thread_t **new_thread, kel_threadattr_t *attr,
                                          kel_thread_start_t func, void *data,
                                          kel_pool_t *p) KEL_NOEXCEPT;
/** Ends the calling thread. It unwinds the stack as pthread_exit does; as it is noexcept, a
 * C++ caller built with exceptions whose frame destroys objects or catches ends the program
 * there instead: call it from such code only through a plain C or -fno-exceptions frame, or
 * return from the thread's function.
 * @param thd    The calling thread's own record (from kel_thread_create()).
 * @param retval Its exit status. */
KEL_EXPORT void kel_thread_exit(kel_thread_t *thd, kel_status_t retval) KEL_NOEXCEPT;
/** Waits for a thread to end.
 *
 * Threads: join and detach may be called from any thread, at the same time as starts on the
 * creator's pool, but not once that pool is being cleared or destroyed.
 * @param retval Receives its exit status (kel_thread_exit()'s value, or ::KEL_SUCCESS when it
 *               returned); may be null.
 * @param thd    The thread.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a detached thread or one already joined.
 * @retval KEL_EDEADLK a thread joining itself; it stays joinable. */
KEL_EXPORT kel_status_t kel_thread_join(kel_status_t *retval, kel_thread_t *thd) KEL_NOEXCEPT;
/** Lets a thread end without being joined.
 * @param thd The thread.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL it was detached or joined before. */
KEL_EXPORT kel_status_t kel_thread_detach(kel_thread_t *thd) KEL_NOEXCEPT;

/** The pool that belongs to a thread.
 * @param thd The thread.
 * @return Its pool, or null once the thread has ended. */
KEL_EXPORT kel_pool_t *kel_thread_pool_get(const kel_thread_t *thd) KEL_NOEXCEPT;

/** The data attached to a thread under a text key. Meant for the thread itself: its pool
 * belongs to one thread at a time.
 * @param data   Receives the data; null when nothing is stored under key.
 * @param key    The key.
 * @param thread The thread.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL the thread has ended. */
KEL_EXPORT kel_status_t kel_thread_data_get(void **data, const char *key,
                                            kel_thread_t *thread) KEL_NOEXCEPT;
/** Attaches data to a thread under a text key, kept in the thread's pool. Setting a key again
 * replaces its value and drops the cleanup of the value replaced. Meant for the thread itself.
 * @param data    The data.
 * @param key     The key (copied into the thread's pool).
 * @param cleanup Registered on the thread's pool, so it runs when the thread ends; may be null.
 * @param thread  The thread.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL the thread has ended.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_thread_data_set(void *data, const char *key, kel_cleanup_fn_t cleanup,
                                            kel_thread_t *thread) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_PROC_H */
