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

class RwLock : public detail::Closable<RwLock, kel_thread_rwlock_t, kel_thread_rwlock_destroy> {
  public:
    static Result<RwLock> create(PoolRef pool) noexcept {
        kel_thread_rwlock_t *l = nullptr;
        return made(kel_thread_rwlock_create(&l, pool.get()), &l, pool.get());
    }
    RwLock() noexcept = default;

    Status read_lock() noexcept { return get() ? kel_thread_rwlock_rdlock(get()) : kClosed; }
    Status write_lock() noexcept { return get() ? kel_thread_rwlock_wrlock(get()) : kClosed; }
    /// Releases a read or a write hold.
    Status unlock() noexcept { return get() ? kel_thread_rwlock_unlock(get()) : kClosed; }
};

}  // namespace kel

#endif  // KEL_THREAD_RWLOCK_HPP
