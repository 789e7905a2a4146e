// SPDX-License-Identifier: MIT
/** \file
 * Thread mutexes for the C++ interface: kel::Mutex owns a mutex of a pool and destroys it when
 * destroyed (safe after the pool goes, see kel_pools.hpp). lock(), try_lock() and unlock() keep
 * the C statuses; kel::Lock holds a mutex for a scope:
 *
 *     kel::Lock held(mutex);
 *     if (!held.status().ok()) return held.status();
 *
 * Threads: any thread, as for the C mutex; the handle itself is moved only while no thread
 * uses it. */
#ifndef KEL_THREAD_MUTEX_HPP
#define KEL_THREAD_MUTEX_HPP

#include "kel_pools.hpp"
#include "kel_thread_mutex.h"

namespace kel {

class Mutex : public detail::Closable<Mutex, kel_thread_mutex_t, kel_thread_mutex_destroy> {
  public:
    /// flags: KEL_THREAD_MUTEX_DEFAULT, _NESTED or _UNNESTED.
    static Result<Mutex> create(PoolRef pool, unsigned flags = KEL_THREAD_MUTEX_DEFAULT) noexcept {
        kel_thread_mutex_t *m = nullptr;
        return made(kel_thread_mutex_create(&m, flags, pool.get()), &m, pool.get());
    }
    Mutex() noexcept = default;

    Status lock() noexcept { return get() ? kel_thread_mutex_lock(get()) : kClosed; }
    /// KEL_EBUSY when another thread holds it.
    Status try_lock() noexcept { return get() ? kel_thread_mutex_trylock(get()) : kClosed; }
    Status unlock() noexcept { return get() ? kel_thread_mutex_unlock(get()) : kClosed; }
};

/// Holds a lock of any of the C++ interface's mutexes (lock() and unlock() giving statuses) from
/// construction to the end of the scope, when the lock was taken.
template <typename M>
class [[nodiscard]] BasicLock {
  public:
    explicit BasicLock(M &m) noexcept : m_(m), status_(m.lock()) {}
    BasicLock(const BasicLock &) = delete;
    BasicLock &operator=(const BasicLock &) = delete;
    ~BasicLock() {
        if (status_.ok()) (void)m_.unlock();
    }
    /// The status of taking the lock.
    Status status() const noexcept { return status_; }

  private:
    M &m_;
    Status status_;
};
using Lock = BasicLock<Mutex>;

}  // namespace kel

#endif  // KEL_THREAD_MUTEX_HPP
