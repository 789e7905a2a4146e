// SPDX-License-Identifier: MIT
/** \file
 * Read/write locks for the C++ interface: kel::RwLock owns a lock of a pool and destroys it
 * when destroyed (safe after the pool goes, see kel_pools.hpp).
 * Threads: any thread, as for the C lock; the handle itself is moved only while no thread uses
 * it. */
#ifndef KEL_THREAD_RWLOCK_HPP
#define KEL_THREAD_RWLOCK_HPP

#include "kel_pools.hpp"
#include "kel_thread_rwlock.h"

namespace kel {

/// Owns a read/write lock for the threads of one process (see the top of this header).
class RwLock : public detail::Closable<RwLock, kel_thread_rwlock_t, kel_thread_rwlock_destroy> {
  public:
    /// A read/write lock in pool.
    /// \param pool the pool that owns the lock
    /// \return the owning handle; KEL_ENOMEM, or the POSIX call's status
    static Result<RwLock> create(PoolRef pool) noexcept {
        kel_thread_rwlock_t *l = nullptr;
        return made(kel_thread_rwlock_create(&l, pool.get()), &l, pool.get());
    }
    RwLock() noexcept = default;

    /// Takes a read hold, shared with other readers.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, otherwise the POSIX call's status
    Status read_lock() noexcept { return get() ? kel_thread_rwlock_rdlock(get()) : kClosed; }
    /// Takes the write hold, alone.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EDEADLK when the caller holds it,
    ///         otherwise the POSIX call's status
    Status write_lock() noexcept { return get() ? kel_thread_rwlock_wrlock(get()) : kClosed; }
    /// Releases a read or a write hold.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, otherwise the POSIX call's status
    Status unlock() noexcept { return get() ? kel_thread_rwlock_unlock(get()) : kClosed; }
};

}  // namespace kel

#endif  // KEL_THREAD_RWLOCK_HPP
