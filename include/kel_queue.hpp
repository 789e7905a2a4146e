// SPDX-License-Identifier: MIT
/** \file
 * The bounded FIFO queue for the C++ interface: kel::Queue<T *> hands pointers from producer
 * threads to consumer threads with the waiting rules of kel_queue.h (push into a full queue
 * and pop from an empty one wait once: KEL_EINTR when woken without being able to proceed,
 * KEL_EOF once terminated; the try forms give KEL_EAGAIN instead of waiting).
 *
 * Lifetime: a non-owning handle of a queue in its pool; the queue never owns, copies or frees
 * its items. Threads: any call from any thread while the pool lives. */
#ifndef KEL_QUEUE_HPP
#define KEL_QUEUE_HPP

#include <cstddef>

#include "kel_pools.hpp"
#include "kel_queue.h"

namespace kel {

template <typename T>
class Queue;

/// A handle on a bounded queue of T * items (see the top of this header); copies name the same
/// queue.
template <typename T>
class Queue<T *> {
  public:
    /// A queue with room for capacity items, in pool.
    /// \param pool the pool that owns the queue
    /// \param capacity the most items it holds; 0 holds none (push waits until interrupted or
    ///        terminated)
    /// \return the handle; KEL_ENOMEM, or the failure of making its mutex or conditions
    static Result<Queue> create(PoolRef pool, kel_uint32_t capacity) noexcept {
        kel_queue_t *q = nullptr;
        if (Status s = kel_queue_create(&q, capacity, pool.get()); !s.ok()) return unexpected(s);
        return Queue(q);
    }
    /// A handle of the C layer's queue, whose items are T *.
    /// \param q the C queue
    explicit Queue(kel_queue_t *q) noexcept : q_(q) {}
    /// \return the C queue, for the C calls
    kel_queue_t *get() const noexcept { return q_; }

    /// Adds item at the tail, waiting once for room when the queue is full.
    /// \param item the item, neither copied nor owned
    /// \return KEL_SUCCESS; KEL_EINTR when woken with the queue still full, KEL_EOF once
    ///         terminated, otherwise a failure of the lock, wait, signal or unlock
    Status push(T *item) const noexcept { return kel_queue_push(q_, erase(item)); }
    /// Adds item at the tail if there is room, without waiting.
    /// \param item the item, neither copied nor owned
    /// \return KEL_SUCCESS; KEL_EAGAIN when the queue is full, KEL_EOF once terminated,
    ///         otherwise a lock failure
    Status try_push(T *item) const noexcept { return kel_queue_trypush(q_, erase(item)); }
    /// Takes the item at the head, waiting once for one when the queue is empty.
    /// \return the item; KEL_EINTR when woken with the queue still empty, KEL_EOF once
    ///         terminated, otherwise a failure of the lock, wait, signal or unlock
    Result<T *> pop() const noexcept { return take(kel_queue_pop); }
    /// Takes the item at the head if there is one, without waiting.
    /// \return the item; KEL_EAGAIN when the queue is empty, KEL_EOF once terminated,
    ///         otherwise a lock failure
    Result<T *> try_pop() const noexcept { return take(kel_queue_trypop); }

    /// The count, read without the lock: it may be about to change.
    /// \return the items in the queue
    std::size_t size() const noexcept { return kel_queue_size(q_); }
    /// Wakes every waiting pusher and popper; those that still cannot proceed give KEL_EINTR.
    /// \return KEL_SUCCESS, or the failure of the lock, the broadcasts or the unlock
    Status interrupt_all() const noexcept { return kel_queue_interrupt_all(q_); }
    /// Terminates the queue for good and wakes every waiter: every push and pop gives KEL_EOF
    /// from now on, also while items remain.
    /// \return KEL_SUCCESS, or the failure of the lock, unlock or wake-up
    Status terminate() const noexcept { return kel_queue_term(q_); }

  private:
    static void *erase(T *item) noexcept {
        return const_cast<void *>(static_cast<const volatile void *>(item));
    }
    Result<T *> take(kel_status_t (*f)(kel_queue_t *, void **)) const noexcept {
        void *item = nullptr;
        if (Status s = f(q_, &item); !s.ok()) return unexpected(s);
        return static_cast<T *>(item);
    }
    kel_queue_t *q_;
};

}  // namespace kel

#endif  // KEL_QUEUE_HPP
