// SPDX-License-Identifier: MIT
// Scope guards for the runtime and the utility library: a held mutex and a scratch pool, released
// on every way out of the scope.
#ifndef KEL_RUNTIME_SCOPED_INTERNAL_H
#define KEL_RUNTIME_SCOPED_INTERNAL_H

#include "kel_pools.h"
#include "kel_thread_mutex.h"

namespace kel::rt {

// Holds a kel_thread_mutex_t for the life of the guard. A null mutex is allowed and does
// nothing. status() tells whether the lock was taken.
class MutexGuard {
  public:
    explicit MutexGuard(kel_thread_mutex_t *m) noexcept
        : m_(m), rv_(m ? kel_thread_mutex_lock(m) : KEL_SUCCESS) {}
    ~MutexGuard() {
        if (m_ && rv_ == KEL_SUCCESS) kel_thread_mutex_unlock(m_);
    }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    kel_status_t status() const noexcept { return rv_; }

  private:
    kel_thread_mutex_t *m_;
    kel_status_t rv_;
};

// A child pool destroyed when the scope ends.
class ScratchPool {
  public:
    explicit ScratchPool(kel_pool_t *parent) noexcept : rv_(kel_pool_create(&pool_, parent)) {}
    ~ScratchPool() {
        if (rv_ == KEL_SUCCESS) kel_pool_destroy(pool_);
    }
    ScratchPool(const ScratchPool &) = delete;
    ScratchPool &operator=(const ScratchPool &) = delete;
    kel_status_t status() const noexcept { return rv_; }
    kel_pool_t *get() const noexcept { return rv_ == KEL_SUCCESS ? pool_ : nullptr; }

  private:
    kel_pool_t *pool_ = nullptr;
    kel_status_t rv_;
};

}  // namespace kel::rt

#endif  // KEL_RUNTIME_SCOPED_INTERNAL_H
