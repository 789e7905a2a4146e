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

class ProcMutex : public detail::Closable<ProcMutex, kel_proc_mutex_t, kel_proc_mutex_destroy> {
  public:
    static Result<ProcMutex> create(PoolRef pool) noexcept {
        kel_proc_mutex_t *m = nullptr;
        return made(kel_proc_mutex_create(&m, nullptr, pool.get()), &m, pool.get());
    }
    ProcMutex() noexcept = default;

    Status lock() noexcept { return get() ? kel_proc_mutex_lock(get()) : kClosed; }
    /// KEL_EBUSY when another thread or process holds it.
    Status try_lock() noexcept { return get() ? kel_proc_mutex_trylock(get()) : kClosed; }
    Status unlock() noexcept { return get() ? kel_proc_mutex_unlock(get()) : kClosed; }
};

}  // namespace kel

#endif  // KEL_PROC_MUTEX_HPP
