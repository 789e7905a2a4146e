// SPDX-License-Identifier: MIT
/** \file
 * Condition variables for the C++ interface: kel::Cond owns a condition of a pool and destroys
 * it when destroyed (safe after the pool goes, see kel_pools.hpp). Waits take a kel::Mutex
 * held exactly once; wakeups may be spurious, so wait in a loop on the condition.
 * Threads: any thread, as for the C condition; the handle itself is moved only while no thread
 * uses it. */
#ifndef KEL_THREAD_COND_HPP
#define KEL_THREAD_COND_HPP

#include "kel_pools.hpp"
#include "kel_thread_cond.h"
#include "kel_thread_mutex.hpp"
#include "kel_time.hpp"

namespace kel {

/// Owns a condition variable (see the top of this header).
class Cond : public detail::Closable<Cond, kel_thread_cond_t, kel_thread_cond_destroy> {
  public:
    /// A condition variable in pool.
    /// \param pool the pool that owns it
    /// \return the owning handle; KEL_ENOMEM, or the POSIX call's status
    static Result<Cond> create(PoolRef pool) noexcept {
        kel_thread_cond_t *c = nullptr;
        return made(kel_thread_cond_create(&c, pool.get()), &c, pool.get());
    }
    Cond() noexcept = default;

    /// Releases held, waits for a signal and takes held again; wakeups may be spurious.
    /// \param held the mutex, held by the caller exactly once
    /// \return KEL_SUCCESS; KEL_EBADF when the condition or the mutex is closed, otherwise the
    ///         POSIX call's status
    Status wait(Mutex &held) noexcept {
        return get() && held ? kel_thread_cond_wait(get(), held.get()) : kClosed;
    }
    /// As wait(), for a bounded time, measured on the monotonic clock.
    /// \param held the mutex, held by the caller exactly once
    /// \param timeout the most to wait; 0 or less: the time is up at once (held released and
    ///        taken again)
    /// \return KEL_SUCCESS; KEL_TIMEUP when timeout ran out, KEL_EBADF when the condition or
    ///         the mutex is closed
    Status wait_for(Mutex &held, Duration timeout) noexcept {
        return get() && held ? kel_thread_cond_timedwait(get(), held.get(), to_interval(timeout))
                             : kClosed;
    }
    /// Wakes one waiter (signal()) or every waiter (broadcast()).
    /// \return KEL_SUCCESS; KEL_EBADF once closed, otherwise the POSIX call's status
    ///@{
    Status signal() noexcept { return get() ? kel_thread_cond_signal(get()) : kClosed; }
    Status broadcast() noexcept { return get() ? kel_thread_cond_broadcast(get()) : kClosed; }
    ///@}
};

}  // namespace kel

#endif  // KEL_THREAD_COND_HPP
