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

template <typename T>
class Queue<T *> {
  public:
    /// A queue with room for capacity items, in pool.
    static Result<Queue> create(PoolRef pool, kel_uint32_t capacity) noexcept {
        kel_queue_t *q = nullptr;
        if (Status s = kel_queue_create(&q, capacity, pool.get()); !s.ok()) return unexpected(s);
        return Queue(q);
    }
    explicit Queue(kel_queue_t *q) noexcept : q_(q) {}
    kel_queue_t *get() const noexcept { return q_; }

    Status push(T *item) const noexcept { return kel_queue_push(q_, erase(item)); }
    Status try_push(T *item) const noexcept { return kel_queue_trypush(q_, erase(item)); }
    Result<T *> pop() const noexcept { return take(kel_queue_pop); }
    Result<T *> try_pop() const noexcept { return take(kel_queue_trypop); }

    /// The count, read without the lock: it may be about to change.
    std::size_t size() const noexcept { return kel_queue_size(q_); }
    /// Wakes every waiting pusher and popper.
    Status interrupt_all() const noexcept { return kel_queue_interrupt_all(q_); }
    /// Terminates the queue for good: every push and pop gives KEL_EOF from now on.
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
