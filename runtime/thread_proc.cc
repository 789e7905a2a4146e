// SPDX-License-Identifier: MIT
// Threads over POSIX threads. The records of the threads started on one pool belong to that
// pool's thread family, which keeps the records of finished threads for the next start, so a
// pool holds as many records as it ever had threads alive at once. Each thread also has a pool
// of its own that holds its keyed data and goes when the thread ends.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "kel_hash.h"
#include "kel_strings.h"
#include "kel_thread_proc.h"
#include "pools_internal.h"

namespace {

enum class JoinState : int {
    kIdle,      // waiting in the family for reuse, or its start failed
    kStarting,  // being started: td may not be set yet
    kJoinable,
    kJoined,    // joined, or being joined
    kDetached,  // by kel_thread_detach, or because the creator's pool went
};

// One value kept under a key; made once per key so that setting a key again allocates nothing.
struct Slot {
    void *data;
    kel_cleanup_fn_t cleanup;
};

struct Family;

}  // namespace

// The record is on the heap, not in the creator's pool: a detached thread still touches it on
// its way out, possibly after that pool is gone. Two holds keep it out of reuse: the thread's,
// let go as it ends, and the joiner's, let go by the join or the detach (or by the end of the
// creator's pool). The last one to let go gives it back to its family.
struct kel_thread_t {
    std::atomic<kel_pool_t *> pool{nullptr};  // the thread's own pool; null once it has ended
    // Set by both the creator and the thread, whichever comes first; read only by whoever won
    // join_state from kJoinable, so never while a reuse is still filling it in.
    std::atomic<pthread_t> td{};
    kel_thread_start_t func = nullptr;
    void *arg = nullptr;
    kel_hash_t *data = nullptr;  // key text -> Slot, in pool; made on first use
    kel_status_t exitval = KEL_SUCCESS;
    std::atomic<JoinState> join_state{JoinState::kIdle};
    std::atomic<int> holds{0};
    Family *family = nullptr;
    kel_thread_t *next = nullptr;  // in the family's live list, or its list for reuse
    kel_thread_t *prev = nullptr;  // in the live list only
};

namespace {

// The threads started on one pool (until it is cleared or destroyed). Its creator's pool owns it
// through a cleanup, and every record that is held (live) keeps it too: it goes when the pool
// has gone and the last live record has been let go. The lock guards the lists and pool_alive;
// joins and detaches come from any thread, while starts come only from the pool's owner.
struct Family {
    std::mutex mutex;
    kel_pool_t *pool = nullptr;
    kel_thread_t *live = nullptr;  // records of threads running, or not yet joined or detached
    kel_thread_t *idle = nullptr;  // records for reuse, oldest first
    kel_thread_t *idle_tail = nullptr;
    bool pool_alive = true;
};

void unlink_live(Family *f, kel_thread_t *thd) {
    if (thd->prev != nullptr)
        thd->prev->next = thd->next;
    else
        f->live = thd->next;
    if (thd->next != nullptr) thd->next->prev = thd->prev;
    thd->next = thd->prev = nullptr;
}

// A record for a new thread, reused or made, in the live list and kStarting. The one reused is
// the one let go longest ago, so a stale handle keeps giving KEL_EINVAL for as long as it can.
kel_thread_t *take_record(Family *f) {
    std::lock_guard<std::mutex> lock(f->mutex);
    kel_thread_t *thd = f->idle;
    if (thd != nullptr) {
        f->idle = thd->next;
        if (f->idle == nullptr) f->idle_tail = nullptr;
    } else {
        thd = new (std::nothrow) kel_thread_t;
        if (thd == nullptr) return nullptr;
        thd->family = f;
    }
    thd->prev = nullptr;
    thd->next = f->live;
    if (f->live != nullptr) f->live->prev = thd;
    f->live = thd;
    thd->join_state.store(JoinState::kStarting, std::memory_order_relaxed);
    return thd;
}

// Gives a record nobody holds any more back to its family (lock held), or frees it once the
// family's pool has gone. True when that was the family's last record and the family must go.
bool retire(Family *f, kel_thread_t *thd) {
    unlink_live(f, thd);
    if (!f->pool_alive) {
        delete thd;
        return f->live == nullptr;
    }
    if (f->idle_tail != nullptr)
        f->idle_tail->next = thd;
    else
        f->idle = thd;
    f->idle_tail = thd;
    return false;
}

void let_go(kel_thread_t *thd) {
    if (thd->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    Family *f = thd->family;
    bool family_done;
    {
        std::lock_guard<std::mutex> lock(f->mutex);
        family_done = retire(f, thd);
    }
    if (family_done) delete f;
}

// The end of the creator's pool. Records for reuse go; threads nobody joined or detached are
// detached, so that they still release what they hold when they end; records still held stay
// until their last holder lets go.
kel_status_t family_cleanup(void *data) {
    auto *f = static_cast<Family *>(data);
    kel::rt::pool_slot(f->pool, kel::rt::PoolSlot::kThreads) = nullptr;
    bool family_done;
    {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->pool_alive = false;
        while (kel_thread_t *thd = f->idle) {
            f->idle = thd->next;
            delete thd;
        }
        f->idle_tail = nullptr;
        for (kel_thread_t *thd = f->live, *next; thd != nullptr; thd = next) {
            next = thd->next;
            JoinState expected = JoinState::kJoinable;
            if (!thd->join_state.compare_exchange_strong(expected, JoinState::kDetached,
                                                         std::memory_order_acquire))
                continue;
            pthread_detach(thd->td.load(std::memory_order_relaxed));
            if (thd->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) retire(f, thd);
        }
        family_done = f->live == nullptr;
    }
    if (family_done) delete f;
    return KEL_SUCCESS;
}

// p's family, made on the first start on p since it was made or last cleared.
Family *family_of(kel_pool_t *p) {
    void *&slot = kel::rt::pool_slot(p, kel::rt::PoolSlot::kThreads);
    if (slot != nullptr) return static_cast<Family *>(slot);
    auto *f = new (std::nothrow) Family;
    if (f == nullptr) return nullptr;
    f->pool = p;
    kel_pool_cleanup_register(p, f, family_cleanup, kel_pool_cleanup_null);
    slot = f;
    return f;
}

// Makes a started thread joinable. Both the creator, once pthread_create has returned, and the
// thread, as it starts, call it: the thread may detach itself before the creator gets back.
void publish(kel_thread_t *thd, pthread_t td) {
    thd->td.store(td, std::memory_order_relaxed);
    JoinState expected = JoinState::kStarting;
    thd->join_state.compare_exchange_strong(expected, JoinState::kJoinable,
                                            std::memory_order_release, std::memory_order_relaxed);
}

// Runs the keyed data's cleanups with the rest of the thread's pool, then lets go of the
// record.
void finish(kel_thread_t *thd) {
    kel_pool_t *pool = thd->pool.load(std::memory_order_relaxed);
    thd->pool.store(nullptr, std::memory_order_release);
    thd->data = nullptr;
    if (pool != nullptr) kel_pool_destroy(pool);
    let_go(thd);
}

void *start(void *opaque) {
    auto *thd = static_cast<kel_thread_t *>(opaque);
    publish(thd, pthread_self());
    thd->func(thd, thd->arg);
    finish(thd);
    return nullptr;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_thread_create(kel_thread_t **new_thread,
                                                     kel_threadattr_t *attr,
                                                     kel_thread_start_t func, void *data,
                                                     kel_pool_t *p) noexcept {
    if (new_thread == nullptr || func == nullptr || p == nullptr) return KEL_EINVAL;
    if (attr != nullptr) return KEL_EINVAL;  // no attributes can be made yet
    Family *f = family_of(p);
    if (f == nullptr) return KEL_ENOMEM;
    kel_thread_t *thd = take_record(f);
    if (thd == nullptr) return KEL_ENOMEM;
    // A root pool, so that the thread destroying it as it ends never races with p's own
    // destruction over p's list of children.
    kel_pool_t *own = nullptr;
    kel_status_t rv = kel_pool_create_ex(&own, nullptr, kel_pool_abort_get(p), nullptr);
    if (rv == KEL_SUCCESS) {
        thd->pool.store(own, std::memory_order_relaxed);
        thd->func = func;
        thd->arg = data;
        thd->data = nullptr;
        thd->exitval = KEL_SUCCESS;
        thd->holds.store(2, std::memory_order_relaxed);
        // Handed out before the thread starts, so a thread that looks at the caller's variable
        // finds itself there.
        *new_thread = thd;
        pthread_t td;
        rv = pthread_create(&td, nullptr, start, thd);
        if (rv == 0) {
            publish(thd, td);
            return KEL_SUCCESS;
        }
        *new_thread = nullptr;
        thd->pool.store(nullptr, std::memory_order_relaxed);
        kel_pool_destroy(own);
    }
    thd->join_state.store(JoinState::kIdle, std::memory_order_relaxed);
    thd->holds.store(1, std::memory_order_relaxed);
    let_go(thd);
    return rv;
}

extern "C" KEL_EXPORT void kel_thread_exit(kel_thread_t *thd, kel_status_t retval) noexcept {
    thd->exitval = retval;
    finish(thd);
    pthread_exit(nullptr);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_join(kel_status_t *retval,
                                                   kel_thread_t *thd) noexcept {
    if (thd == nullptr) return KEL_EINVAL;
    // Only one caller may join, and never a detached thread: pthread_join would be undefined.
    JoinState expected = JoinState::kJoinable;
    if (!thd->join_state.compare_exchange_strong(expected, JoinState::kJoined,
                                                 std::memory_order_acquire))
        return KEL_EINVAL;
    const pthread_t td = thd->td.load(std::memory_order_relaxed);
    // A thread joining itself is refused here rather than by pthread_join, and stays joinable
    // for someone else.
    const int rv = pthread_equal(td, pthread_self()) ? EDEADLK : pthread_join(td, nullptr);
    if (rv != 0) {
        thd->join_state.store(JoinState::kJoinable, std::memory_order_release);
        return rv;
    }
    if (retval != nullptr) *retval = thd->exitval;
    let_go(thd);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_detach(kel_thread_t *thd) noexcept {
    if (thd == nullptr) return KEL_EINVAL;
    JoinState expected = JoinState::kJoinable;
    if (!thd->join_state.compare_exchange_strong(expected, JoinState::kDetached,
                                                 std::memory_order_acquire))
        return KEL_EINVAL;
    // Before letting go: once let go, an ended thread's record may be reused at once.
    const int rv = pthread_detach(thd->td.load(std::memory_order_relaxed));
    let_go(thd);
    return rv;
}

extern "C" KEL_EXPORT kel_pool_t *kel_thread_pool_get(const kel_thread_t *thd) noexcept {
    return thd == nullptr ? nullptr : thd->pool.load(std::memory_order_acquire);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_data_get(void **data, const char *key,
                                                       kel_thread_t *thread) noexcept {
    if (data == nullptr || key == nullptr || thread == nullptr) return KEL_EINVAL;
    // The thread has ended.
    if (thread->pool.load(std::memory_order_acquire) == nullptr) return KEL_EINVAL;
    auto *slot = thread->data == nullptr
                     ? nullptr
                     : static_cast<Slot *>(kel_hash_get(thread->data, key, KEL_HASH_KEY_STRING));
    *data = slot == nullptr ? nullptr : slot->data;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_data_set(void *data, const char *key,
                                                       kel_cleanup_fn_t cleanup,
                                                       kel_thread_t *thread) noexcept {
    if (key == nullptr || thread == nullptr) return KEL_EINVAL;
    kel_pool_t *pool = thread->pool.load(std::memory_order_acquire);
    if (pool == nullptr) return KEL_EINVAL;
    if (thread->data == nullptr) {
        thread->data = kel_hash_make(pool);
        if (thread->data == nullptr) return KEL_ENOMEM;
    }
    auto *slot = static_cast<Slot *>(kel_hash_get(thread->data, key, KEL_HASH_KEY_STRING));
    if (slot == nullptr) {
        slot = static_cast<Slot *>(kel_pcalloc(pool, sizeof(Slot)));
        char *copy = kel_pstrdup(pool, key);
        if (slot == nullptr || copy == nullptr) return KEL_ENOMEM;
        kel_hash_set(thread->data, copy, KEL_HASH_KEY_STRING, slot);
    } else if (slot->cleanup != nullptr) {
        // The value it replaces is no longer the thread's to clean up.
        kel_pool_cleanup_kill(pool, slot->data, slot->cleanup);
    }
    slot->data = data;
    slot->cleanup = cleanup;
    if (cleanup != nullptr) kel_pool_cleanup_register(pool, data, cleanup, kel_pool_cleanup_null);
    return KEL_SUCCESS;
}
