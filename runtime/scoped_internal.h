// SPDX-License-Identifier: MIT
// Scope guards for the runtime and the utility library: a held lock and a scratch pool,
// released on every way out of the scope; and the once-only set-up of process-wide tables that
// live as long as a root pool.
#ifndef KEL_RUNTIME_SCOPED_INTERNAL_H
#define KEL_RUNTIME_SCOPED_INTERNAL_H

#include <assert.h>

#include <atomic>
#include <concepts>

#include "kel_file_io.h"
#include "kel_pools.h"
#include "kel_thread_mutex.h"
#include "kel_thread_rwlock.h"

namespace kel::rt {

// The locks a Guard can hold: small records that name the lock, with lock() and unlock()
// giving the runtime's status. A family with a lock of its own (a file lock that nests, a
// library-wide mutex) writes one more such record beside its code.

// A thread mutex. A null mutex is allowed and locks nothing.
struct ThreadMutex {
    kel_thread_mutex_t *mutex;
    kel_status_t lock() const noexcept {
        return mutex ? kel_thread_mutex_lock(mutex) : KEL_SUCCESS;
    }
    kel_status_t unlock() const noexcept {
        return mutex ? kel_thread_mutex_unlock(mutex) : KEL_SUCCESS;
    }
};

// A read-write lock held for reading, shared with other readers.
struct ReadLock {
    kel_thread_rwlock_t *rwlock;
    kel_status_t lock() const noexcept { return kel_thread_rwlock_rdlock(rwlock); }
    kel_status_t unlock() const noexcept { return kel_thread_rwlock_unlock(rwlock); }
};

// A read-write lock held for writing, alone.
struct WriteLock {
    kel_thread_rwlock_t *rwlock;
    kel_status_t lock() const noexcept { return kel_thread_rwlock_wrlock(rwlock); }
    kel_status_t unlock() const noexcept { return kel_thread_rwlock_unlock(rwlock); }
};

// A file lock of the given type (KEL_FLOCK_SHARED or KEL_FLOCK_EXCLUSIVE, with modifiers).
struct FileLock {
    kel_file_t *file;
    int type;
    kel_status_t lock() const noexcept { return kel_file_lock(file, type); }
    kel_status_t unlock() const noexcept { return kel_file_unlock(file); }
};

template <typename L>
concept Lockable = requires(const L &l) {
    { l.lock() } -> std::same_as<kel_status_t>;
    { l.unlock() } -> std::same_as<kel_status_t>;
};

// Takes a lock when made and gives it back when the scope ends, on every way out. status() is
// the status of the last try to take it; a lock that was not taken is never given back. A call
// ends with `return held.finish(rv);`, which gives the lock back at once and merges the
// unlock's status into the call's: a call that failed keeps its own failure, and one that
// succeeded reports a failed unlock.
//
//   kel::rt::MutexGuard held(q->lock);
//   if (held.status() != KEL_SUCCESS) return held.status();
//   ...
//   return held.finish(rv);
template <Lockable Lock>
class [[nodiscard]] Guard {
  public:
    // The arguments name the lock, as the lock record takes them: Guard<FileLock>(file, type).
    template <typename... Args>
    requires requires(Args... args) { Lock{args...}; }
    explicit Guard(Args... args) noexcept : lock_{args...} { lock(); }
    ~Guard() {
        if (held_) lock_.unlock();
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    kel_status_t status() const noexcept { return rv_; }
    bool held() const noexcept { return held_; }

    // Takes the lock again after unlock(), for a section run without it; gives the status.
    kel_status_t lock() noexcept {
        assert(!held_);
        rv_ = lock_.lock();
        held_ = rv_ == KEL_SUCCESS;
        return rv_;
    }
    // Gives the lock back now; the unlock's status (success when it is not held).
    kel_status_t unlock() noexcept {
        if (!held_) return KEL_SUCCESS;
        held_ = false;
        return lock_.unlock();
    }
    // Gives the lock back now; rv when it is a failure, else the unlock's status.
    kel_status_t finish(kel_status_t rv) noexcept {
        const kel_status_t unlocked = unlock();
        return rv != KEL_SUCCESS ? rv : unlocked;
    }
    // Leaves the lock held past the scope, for a caller that takes it over.
    void keep() noexcept { held_ = false; }

  private:
    Lock lock_;
    kel_status_t rv_ = KEL_SUCCESS;
    bool held_ = false;
};

using MutexGuard = Guard<ThreadMutex>;
using ReadGuard = Guard<ReadLock>;
using WriteGuard = Guard<WriteLock>;
using FileGuard = Guard<FileLock>;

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

// The root pool above pool: its parents are walked while there is one that is not the pool
// itself.
inline kel_pool_t *root_of(kel_pool_t *pool) noexcept {
    for (kel_pool_t *parent; (parent = kel_pool_parent_get(pool)) != nullptr && parent != pool;)
        pool = parent;
    return pool;
}

// Process-wide tables set up once, in the root pool above the first pool a caller gives, and
// forgotten with that root pool. run() calls set_up on the root the first time; later calls
// return success at once. Calls that come while the set-up runs wait for it and then return
// success. A set-up that fails leaves nothing set up, and the next call tries again. The root
// pool's cleanup (registered after a set-up that succeeded) calls forget, which drops every
// pointer into the pool, and the next call sets the tables up again, on the root of the pool
// it is given.
//
// A RootOnce is constinit data, made from two plain functions:
//   constinit kel::rt::RootOnce once{set_up, forget};
// set_up must not call run() on the same RootOnce.
class RootOnce {
  public:
    using SetUp = kel_status_t (*)(kel_pool_t *root) noexcept;
    using Forget = void (*)() noexcept;

    constexpr RootOnce(SetUp set_up, Forget forget) noexcept : set_up_(set_up), forget_(forget) {}
    RootOnce(const RootOnce &) = delete;
    RootOnce &operator=(const RootOnce &) = delete;

    kel_status_t run(kel_pool_t *pool) noexcept {
        for (int s = state_.load(std::memory_order_acquire);;) {
            if (s == kDone) return KEL_SUCCESS;
            if (s == kRunning) {
                state_.wait(kRunning, std::memory_order_acquire);
                s = state_.load(std::memory_order_acquire);
            } else if (state_.compare_exchange_weak(s, kRunning, std::memory_order_acquire)) {
                break;
            }
        }
        kel_pool_t *root = root_of(pool);
        const kel_status_t rv = set_up_(root);
        if (rv == KEL_SUCCESS)
            kel_pool_cleanup_register(root, this, forget_tables, kel_pool_cleanup_null);
        state_.store(rv == KEL_SUCCESS ? kDone : kIdle, std::memory_order_release);
        state_.notify_all();
        return rv;
    }

  private:
    enum State : int { kIdle, kRunning, kDone };

    static kel_status_t forget_tables(void *data) noexcept {
        auto *once = static_cast<RootOnce *>(data);
        once->forget_();
        once->state_.store(kIdle, std::memory_order_release);
        return KEL_SUCCESS;
    }

    SetUp set_up_;
    Forget forget_;
    std::atomic<int> state_{kIdle};
};

}  // namespace kel::rt

#endif  // KEL_RUNTIME_SCOPED_INTERNAL_H
