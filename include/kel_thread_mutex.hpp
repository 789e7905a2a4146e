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

/// Owns a mutex for the threads of one process (see the top of this header).
class Mutex : public detail::Closable<Mutex, kel_thread_mutex_t, kel_thread_mutex_destroy> {
  public:
    /// A mutex in pool.
    /// \param pool the pool that owns the mutex
    /// \param flags KEL_THREAD_MUTEX_DEFAULT, _NESTED (the owner may lock again, and unlocks as
    ///        often) or _UNNESTED (relocking by the owner is an error, not a hang)
    /// \return the owning handle; KEL_EINVAL for other flags, or KEL_ENOMEM
    static Result<Mutex> create(PoolRef pool, unsigned flags = KEL_THREAD_MUTEX_DEFAULT) noexcept {
        kel_thread_mutex_t *m = nullptr;
        return made(kel_thread_mutex_create(&m, flags, pool.get()), &m, pool.get());
    }
    Mutex() noexcept = default;

    /// Takes the mutex, waiting as long as it takes.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EDEADLK when the caller holds an
    ///         unnested mutex
    Status lock() noexcept { return get() ? kel_thread_mutex_lock(get()) : kClosed; }
    /// Takes the mutex if it is free.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EBUSY when another thread holds it
    Status try_lock() noexcept { return get() ? kel_thread_mutex_trylock(get()) : kClosed; }
    /// Releases the mutex.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EPERM when the caller does not hold an
    ///         unnested mutex
    Status unlock() noexcept { return get() ? kel_thread_mutex_unlock(get()) : kClosed; }
};

/// Holds a lock of any of the C++ interface's mutexes (lock() and unlock() giving statuses) from
/// construction to the end of the scope, when the lock was taken.
template <typename M>
class [[nodiscard]] BasicLock {
  public:
    /// Takes m's lock; status() tells whether that worked.
    /// \param m the mutex, which outlives the lock
    explicit BasicLock(M &m) noexcept : m_(m), status_(m.lock()) {}
    BasicLock(const BasicLock &) = delete;
    BasicLock &operator=(const BasicLock &) = delete;
    /// Releases the lock when it was taken.
    ~BasicLock() {
        if (status_.ok()) (void)m_.unlock();
    }
    /// \return the status of taking the lock: KEL_SUCCESS while it is held
    Status status() const noexcept { return status_; }

  private:
    M &m_;
    Status status_;
};
/// Holds a kel::Mutex for a scope.
using Lock = BasicLock<Mutex>;

}  // namespace kel

#endif  // KEL_THREAD_MUTEX_HPP
