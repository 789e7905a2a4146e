// SPDX-License-Identifier: MIT
/** @file
 * @brief A pool of worker threads running caller tasks.
 * @ingroup thread_pool
 */
#ifndef KEL_THREAD_POOL_H
#define KEL_THREAD_POOL_H

#include "kel_pools.h"
#include "kel_thread_proc.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup thread_pool
 * Tasks are queued by priority (0 to 255, higher first): kel_thread_pool_push places a task
 * behind the queued tasks of equal priority (first in, first out), kel_thread_pool_top ahead of
 * them (last in, first out). kel_thread_pool_schedule runs a task once a delay has passed;
 * scheduled tasks run in order of their due time and before any queued task once due.
 *
 * Threads: the pool starts the initial threads at creation. Queueing a task starts another
 * thread when there is none, or when no thread is idle, fewer than the maximum exist and more
 * tasks are queued than the threshold (initially half the initial count). A thread that runs
 * out of work stays idle while at most idle_max others are; a surplus one leaves at once when
 * idle_wait is 0, or else waits idle_wait for work (a negative idle_wait waits without limit),
 * runs whatever it then finds and leaves; those exits are counted in
 * kel_thread_pool_threads_idle_timeout_count. While scheduled tasks wait, idle threads wake
 * when the first is due, and the pool keeps a thread for them even with idle_max 0.
 *
 * Every call may be made from any thread, tasks included. Everything is guarded by one lock,
 * which workers release while a task runs. The counters and the idle-wait and threshold values
 * are read and written without the lock, so a reading may be about to change.
 *
 * Memory: the thread pool lives in a child pool of the pool given to kel_thread_pool_create.
 * Task records are recycled, so a pool running tasks without end does not grow. Destroying the
 * pool (or its parent) drops the queued and scheduled tasks, lets running tasks finish and
 * waits for every worker to end before the memory goes.
 * @{
 */

/** A thread pool (opaque). */
typedef struct kel_thread_pool_t kel_thread_pool_t;

/** Before running a task, a worker stores the task under this key in its thread's data. */
#define KEL_THREAD_POOL_TASK_KEY "kel_thread_pool_task"

/** Makes a thread pool in a child pool of p.
 * @param me           Receives the thread pool; null unless ::KEL_SUCCESS is returned.
 * @param init_threads Threads started now (also the first idle_max).
 * @param max_threads  Most threads at once.
 * @param p            The parent of the thread pool's own pool.
 * @return ::KEL_SUCCESS, ::KEL_ENOMEM, or a thread creation failure's status (threads already
 *         started run until p goes). */
KEL_EXPORT kel_status_t kel_thread_pool_create(kel_thread_pool_t **me, kel_size_t init_threads,
                                               kel_size_t max_threads, kel_pool_t *p) KEL_NOEXCEPT;

/** Destroys the thread pool's own pool: queued tasks are dropped, running ones finish, and the
 * call returns when every worker has ended. Must not be called from one of its own tasks.
 * @param me The thread pool.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_thread_pool_destroy(kel_thread_pool_t *me) KEL_NOEXCEPT;

/** Queues a task behind the queued tasks of the same priority.
 * @param me       The thread pool.
 * @param func     Runs as func(thread, param).
 * @param param    Passed to func.
 * @param priority 0 to 255, higher first.
 * @param owner    Names who queued it (for kel_thread_pool_tasks_cancel()).
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM nothing queued.
 * @return Otherwise the failure to start a thread for it (it stays queued and runs when a
 *         thread is free). */
KEL_EXPORT kel_status_t kel_thread_pool_push(kel_thread_pool_t *me, kel_thread_start_t func,
                                             void *param, kel_byte_t priority,
                                             void *owner) KEL_NOEXCEPT;

/** As kel_thread_pool_push(), ahead of the queued tasks of the same priority.
 * @param me       The thread pool.
 * @param func     Runs as func(thread, param).
 * @param param    Passed to func.
 * @param priority 0 to 255, higher first.
 * @param owner    Names who queued it.
 * @return As kel_thread_pool_push(). */
KEL_EXPORT kel_status_t kel_thread_pool_top(kel_thread_pool_t *me, kel_thread_start_t func,
                                            void *param, kel_byte_t priority,
                                            void *owner) KEL_NOEXCEPT;

/** Runs a task once a delay has passed. Starts a thread when the pool has none.
 * @param me    The thread pool.
 * @param func  Runs as func(thread, param).
 * @param param Passed to func.
 * @param time  Microseconds from now; 0 or less: at once, ahead of every queued task.
 * @param owner Names who scheduled it.
 * @return As kel_thread_pool_push(). */
KEL_EXPORT kel_status_t kel_thread_pool_schedule(kel_thread_pool_t *me, kel_thread_start_t func,
                                                 void *param, kel_interval_t time,
                                                 void *owner) KEL_NOEXCEPT;

/** Removes every queued and scheduled task of an owner, then waits until no task of that owner
 * runs any more. Called from a task, it does not wait for the calling task itself, nor for
 * tasks that are themselves in this call for the same owner.
 * @param me    The thread pool.
 * @param owner The owner.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_thread_pool_tasks_cancel(kel_thread_pool_t *me,
                                                     void *owner) KEL_NOEXCEPT;

/** @name Counters
 * Read without the lock, so a reading may be about to change.
 * @{ */
/** Queued tasks.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_tasks_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Scheduled tasks.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_scheduled_tasks_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Threads.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_threads_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Busy threads (threads less idle ones).
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_busy_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Idle threads.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_idle_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Tasks run so far.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_tasks_run_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Most tasks queued at once.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_tasks_high_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Most threads at once.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_threads_high_count(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Threads that left after their idle wait.
 * @param me The thread pool.
 * @return The count. */
KEL_EXPORT kel_size_t kel_thread_pool_threads_idle_timeout_count(kel_thread_pool_t *me)
    KEL_NOEXCEPT;
/** @} */

/** The most idle threads kept.
 * @param me The thread pool.
 * @return The figure. */
KEL_EXPORT kel_size_t kel_thread_pool_idle_max_get(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Sets the most idle threads kept, stopping the idle threads above the new figure at once
 * (waiting for them to end).
 * @param me  The thread pool.
 * @param cnt The figure.
 * @return How many threads were stopped. */
KEL_EXPORT kel_size_t kel_thread_pool_idle_max_set(kel_thread_pool_t *me,
                                                   kel_size_t cnt) KEL_NOEXCEPT;

/** How long a surplus idle thread waits for work before it leaves.
 * @param me The thread pool.
 * @return Microseconds (0: it leaves at once; negative: no limit). */
KEL_EXPORT kel_interval_t kel_thread_pool_idle_wait_get(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Sets how long a surplus idle thread waits for work before it leaves.
 * @param me      The thread pool.
 * @param timeout Microseconds (0: it leaves at once; negative: no limit).
 * @return The previous value. */
KEL_EXPORT kel_interval_t kel_thread_pool_idle_wait_set(kel_thread_pool_t *me,
                                                        kel_interval_t timeout) KEL_NOEXCEPT;

/** The most threads.
 * @param me The thread pool.
 * @return The figure. */
KEL_EXPORT kel_size_t kel_thread_pool_thread_max_get(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Sets the most threads. Lowering it below the number of threads stops the difference: idle
 * ones at once (waiting for them), then busy ones after their current task.
 * @param me  The thread pool.
 * @param cnt The figure; 0 only stores it.
 * @return How many threads are to stop (0 when none must, or for a maximum of 0). */
KEL_EXPORT kel_size_t kel_thread_pool_thread_max_set(kel_thread_pool_t *me,
                                                     kel_size_t cnt) KEL_NOEXCEPT;

/** Queued tasks above which queueing starts a thread when none is idle.
 * @param me The thread pool.
 * @return The figure. */
KEL_EXPORT kel_size_t kel_thread_pool_threshold_get(kel_thread_pool_t *me) KEL_NOEXCEPT;
/** Sets the queued tasks above which queueing starts a thread when none is idle.
 * @param me  The thread pool.
 * @param val The figure.
 * @return The previous value. */
KEL_EXPORT kel_size_t kel_thread_pool_threshold_set(kel_thread_pool_t *me,
                                                    kel_size_t val) KEL_NOEXCEPT;

/** The owner of the task a thread is running, for a task asking about its own thread.
 * @param thd   The thread.
 * @param owner Receives the owner.
 * @retval KEL_SUCCESS
 * @retval KEL_BADARG thd runs no task of a thread pool (*owner null).
 * @return Otherwise the failure of reading the thread's data. */
KEL_EXPORT kel_status_t kel_thread_pool_task_owner_get(kel_thread_t *thd,
                                                       void **owner) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_THREAD_POOL_H */
