// SPDX-License-Identifier: MIT
/** \file
 * Process-shared mutexes for the C++ interface: kel::ProcMutex owns a mutex of a pool, shared
 * with the children forked after it, and destroys it when destroyed (safe after the pool goes,
 * see kel_pools.hpp). kel::BasicLock<ProcMutex> holds it for a scope.
 * Threads: any thread of any process sharing the mutex, as for the C mutex; the handle itself
 * is moved only while no thread uses it. */
#ifndef KEL_PROC_MUTEX_HPP
#define KEL_PROC_MUTEX_HPP

#include "kel_pools.hpp"
#include "kel_proc_mutex.h"

namespace kel {

/// Owns a mutex shared by processes (see the top of this header).
class ProcMutex : public detail::Closable<ProcMutex, kel_proc_mutex_t, kel_proc_mutex_destroy> {
  public:
    /// A robust process-shared mutex in pool, shared with the children forked after it. Closing
    /// it (or clearing the pool) destroys it in the process that made it; in a child that only
    /// drops the child's view.
    /// \param pool the pool that owns the mutex
    /// \return the owning handle; KEL_ENOMEM, or the system's status
    static Result<ProcMutex> create(PoolRef pool) noexcept {
        kel_proc_mutex_t *m = nullptr;
        return made(kel_proc_mutex_create(&m, nullptr, pool.get()), &m, pool.get());
    }
    ProcMutex() noexcept = default;

    /// Takes the mutex. When its holder died holding it, it is taken all the same and made
    /// usable again; what it guarded may be half-updated.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, otherwise the POSIX call's status
    Status lock() noexcept { return get() ? kel_proc_mutex_lock(get()) : kClosed; }
    /// As lock(), without waiting.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EBUSY when another thread or process
    ///         holds it
    Status try_lock() noexcept { return get() ? kel_proc_mutex_trylock(get()) : kClosed; }
    /// Releases the mutex.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, otherwise the POSIX call's status
    Status unlock() noexcept { return get() ? kel_proc_mutex_unlock(get()) : kClosed; }
};

}  // namespace kel

#endif  // KEL_PROC_MUTEX_HPP
