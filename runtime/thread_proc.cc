// Threads over POSIX threads. Each thread has a record shared by its creator's pool and the
// thread itself, and a pool of its own that holds its keyed data and goes when the thread ends.
#include <pthread.h>

#include <atomic>
#include <new>

#include "kel_hash.h"
#include "kel_strings.h"
#include "kel_thread_proc.h"

namespace {

enum class JoinState : int { kJoinable, kJoined, kDetached };

// One value kept under a key; made once per key so that setting a key again allocates nothing.
struct Slot {
    void *data;
    kel_cleanup_fn_t cleanup;
};

}  // namespace

// The record is on the heap, not in the creator's pool: a detached thread still touches it on
// its way out, possibly after that pool is gone, so the pool and the running thread each hold a
// reference and the last one to let go frees it.
struct kel_thread_t {
    kel_pool_t *pool = nullptr;  // the thread's own pool; null once the thread has ended
    pthread_t td{};
    kel_thread_start_t func = nullptr;
    void *arg = nullptr;
    kel_hash_t *data = nullptr;  // key text -> Slot, in pool; made on first use
    kel_status_t exitval = KEL_SUCCESS;
    std::atomic<JoinState> join_state{JoinState::kJoinable};
    std::atomic<int> refs{2};  // the creator's pool and the thread
};

namespace {

void unref(kel_thread_t *thd) {
    if (thd->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete thd;
}

kel_status_t record_cleanup(void *data) {
    unref(static_cast<kel_thread_t *>(data));
    return KEL_SUCCESS;
}

// Runs the keyed data's cleanups with the rest of the thread's pool, then lets go of the
// record.
void finish(kel_thread_t *thd) {
    kel_pool_t *pool = thd->pool;
    thd->pool = nullptr;
    thd->data = nullptr;
    if (pool != nullptr) kel_pool_destroy(pool);
    unref(thd);
}

void *start(void *opaque) {
    auto *thd = static_cast<kel_thread_t *>(opaque);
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
    auto *thd = new (std::nothrow) kel_thread_t;
    if (thd == nullptr) return KEL_ENOMEM;
    // A root pool, so that the thread destroying it as it ends never races with p's own
    // destruction over p's list of children.
    kel_status_t rv = kel_pool_create_ex(&thd->pool, nullptr, kel_pool_abort_get(p), nullptr);
    if (rv != KEL_SUCCESS) {
        delete thd;
        return rv;
    }
    thd->func = func;
    thd->arg = data;
    // Handed out before the thread starts, so a thread that looks at the caller's variable
    // finds itself there.
    *new_thread = thd;
    rv = pthread_create(&thd->td, nullptr, start, thd);
    if (rv != 0) {
        *new_thread = nullptr;
        kel_pool_destroy(thd->pool);
        delete thd;
        return rv;
    }
    kel_pool_cleanup_register(p, thd, record_cleanup, kel_pool_cleanup_null);
    return KEL_SUCCESS;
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
    if (!thd->join_state.compare_exchange_strong(expected, JoinState::kJoined)) return KEL_EINVAL;
    const int rv = pthread_join(thd->td, nullptr);
    if (rv != 0) return rv;
    if (retval != nullptr) *retval = thd->exitval;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_detach(kel_thread_t *thd) noexcept {
    if (thd == nullptr) return KEL_EINVAL;
    JoinState expected = JoinState::kJoinable;
    if (!thd->join_state.compare_exchange_strong(expected, JoinState::kDetached)) return KEL_EINVAL;
    return pthread_detach(thd->td);
}

extern "C" KEL_EXPORT kel_pool_t *kel_thread_pool_get(const kel_thread_t *thd) noexcept {
    return thd == nullptr ? nullptr : thd->pool;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_data_get(void **data, const char *key,
                                                       kel_thread_t *thread) noexcept {
    if (data == nullptr || key == nullptr || thread == nullptr) return KEL_EINVAL;
    if (thread->pool == nullptr) return KEL_EINVAL;  // the thread has ended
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
    kel_pool_t *pool = thread->pool;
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
