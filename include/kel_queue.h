// SPDX-License-Identifier: MIT
/** @file
 * @brief A bounded, thread-safe first-in first-out queue of opaque pointers.
 * @ingroup queue
 */
#ifndef KEL_QUEUE_H
#define KEL_QUEUE_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup queue
 * For handing work from producer threads to consumer threads.
 *
 * Waiting rules: push into a full queue and pop from an empty one wait, once per call. A call
 * woken without being able to proceed (by kel_queue_interrupt_all, or by any other wake-up)
 * returns KEL_EINTR having changed nothing, and the caller calls again if it wants to. The try
 * forms never wait: they return KEL_EAGAIN instead. Once the queue is terminated every push,
 * try-push, pop and try-pop returns KEL_EOF, also while items remain, and blocked callers wake
 * and return KEL_EOF. A queue of capacity 0 holds nothing: try-push always gives KEL_EAGAIN and
 * push waits until interrupted or terminated.
 *
 * Each added item wakes at most one waiting popper and each freed slot at most one waiting
 * pusher; interrupt and terminate wake everyone on both sides.
 *
 * The queue never frees, copies or looks at its items. It lives in the pool it was made in;
 * the pool's cleanup destroys its lock and conditions and leaves any items alone.
 *
 * Threads: every call may be made from any thread at any time while the pool lives.
 * kel_queue_size() reads the count without the lock, so it may be about to change.
 * @{
 */

/** A queue (opaque). */
typedef struct kel_queue_t kel_queue_t;

/** Makes a queue.
 * @param queue    Receives the queue.
 * @param capacity Room for this many items.
 * @param p        The pool that owns the queue.
 * @return ::KEL_SUCCESS, ::KEL_ENOMEM, or the failure of creating its mutex or conditions. */
KEL_EXPORT kel_status_t kel_queue_create(kel_queue_t **queue, kel_uint32_t capacity,
                                         kel_pool_t *p) KEL_NOEXCEPT;

/** Adds an item at the tail, waiting once for room when the queue is full.
 * @param queue The queue.
 * @param item  The item.
 * @retval KEL_SUCCESS
 * @retval KEL_EINTR woken with the queue still full.
 * @retval KEL_EOF the queue is terminated.
 * @return Otherwise a failure of the lock, wait, signal or unlock (after a failed signal the
 *         item is in). */
KEL_EXPORT kel_status_t kel_queue_push(kel_queue_t *queue, void *item) KEL_NOEXCEPT;

/** Adds an item at the tail if there is room.
 * @param queue The queue.
 * @param item  The item.
 * @retval KEL_SUCCESS
 * @retval KEL_EAGAIN the queue is full.
 * @retval KEL_EOF the queue is terminated.
 * @return Otherwise a lock failure. */
KEL_EXPORT kel_status_t kel_queue_trypush(kel_queue_t *queue, void *item) KEL_NOEXCEPT;

/** Takes the item at the head, waiting once for one when the queue is empty.
 * @param queue The queue.
 * @param item  Receives the item; set only on ::KEL_SUCCESS (and after a failed signal).
 * @retval KEL_SUCCESS
 * @retval KEL_EINTR woken with the queue still empty.
 * @retval KEL_EOF the queue is terminated.
 * @return Otherwise a failure of the lock, wait, signal or unlock (after a failed signal the
 *         item is taken). */
KEL_EXPORT kel_status_t kel_queue_pop(kel_queue_t *queue, void **item) KEL_NOEXCEPT;

/** Takes the item at the head if there is one.
 * @param queue The queue.
 * @param item  Receives the item.
 * @retval KEL_SUCCESS
 * @retval KEL_EAGAIN the queue is empty.
 * @retval KEL_EOF the queue is terminated.
 * @return Otherwise a lock failure. */
KEL_EXPORT kel_status_t kel_queue_trypop(kel_queue_t *queue, void **item) KEL_NOEXCEPT;

/** The number of items in the queue, read without the lock.
 * @param queue The queue.
 * @return The count. */
KEL_EXPORT kel_uint32_t kel_queue_size(kel_queue_t *queue) KEL_NOEXCEPT;

/** Wakes every waiting pusher and popper; those that still cannot proceed return ::KEL_EINTR.
 * @param queue The queue.
 * @return ::KEL_SUCCESS, or the failure of the lock, the broadcasts or the unlock. */
KEL_EXPORT kel_status_t kel_queue_interrupt_all(kel_queue_t *queue) KEL_NOEXCEPT;

/** Terminates the queue for good and wakes every waiter (they return ::KEL_EOF); from then on
 * every push and pop returns ::KEL_EOF.
 * @param queue The queue.
 * @return ::KEL_SUCCESS, or the failure of the lock, unlock or wake-up. */
KEL_EXPORT kel_status_t kel_queue_term(kel_queue_t *queue) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_QUEUE_H */
