// SPDX-License-Identifier: MIT
// The bounded FIFO queue: a ring of pointers under one mutex, with one condition for waiting
// pushers and one for waiting poppers.
#include <atomic>
#include <new>

#include "scoped_internal.h"
#include "kel_queue.h"
#include "kel_thread_cond.h"

// Fields read without the lock (the count by kel_queue_size, the terminated flag before
// locking) are atomics; they change only under the lock.
struct kel_queue_t {
    void **data;
    std::atomic<kel_uint32_t> item_count;
    kel_uint32_t in;
    kel_uint32_t out;
    kel_uint32_t capacity;
    kel_int32_t full_waiters;
    kel_int32_t empty_waiters;
    kel_thread_mutex_t *lock;
    kel_thread_cond_t *not_empty;
    kel_thread_cond_t *not_full;
    std::atomic<int> terminated;
};

namespace kel::concurrency {
namespace {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

kel_uint32_t count(const kel_queue_t *q) noexcept {
    return q->item_count.load(kRelaxed);
}
bool terminated(const kel_queue_t *q) noexcept {
    return q->terminated.load(kRelaxed) != 0;
}

kel_uint32_t advance(kel_uint32_t i, kel_uint32_t capacity) noexcept {
    return ++i == capacity ? 0 : i;
}

// The pusher's side: it waits for room on not_full and, having added, wakes one popper.
struct Push {
    static bool stuck(const kel_queue_t *q) noexcept { return count(q) == q->capacity; }
    static kel_int32_t &waiters(kel_queue_t *q) noexcept { return q->full_waiters; }
    static kel_thread_cond_t *wait_on(kel_queue_t *q) noexcept { return q->not_full; }
    static kel_status_t move(kel_queue_t *q, void **item) noexcept {
        q->data[q->in] = *item;
        q->in = advance(q->in, q->capacity);
        q->item_count.store(count(q) + 1, kRelaxed);
        return q->empty_waiters > 0 ? kel_thread_cond_signal(q->not_empty) : KEL_SUCCESS;
    }
};

// The popper's side, the mirror image.
struct Pop {
    static bool stuck(const kel_queue_t *q) noexcept { return count(q) == 0; }
    static kel_int32_t &waiters(kel_queue_t *q) noexcept { return q->empty_waiters; }
    static kel_thread_cond_t *wait_on(kel_queue_t *q) noexcept { return q->not_empty; }
    static kel_status_t move(kel_queue_t *q, void **item) noexcept {
        *item = q->data[q->out];
        q->out = advance(q->out, q->capacity);
        q->item_count.store(count(q) - 1, kRelaxed);
        return q->full_waiters > 0 ? kel_thread_cond_signal(q->not_full) : KEL_SUCCESS;
    }
};

enum class Mode { kWait, kTry };

// One push or pop. A waiting call waits at most once; whatever woke it, it proceeds only if
// the queue is still open and no longer full (or empty).
template <typename Side>
kel_status_t exchange(kel_queue_t *q, void **item, Mode mode) noexcept {
    if (!q || !item) return KEL_EINVAL;
    if (terminated(q)) return KEL_EOF;
    kel::rt::MutexGuard held(q->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    if (Side::stuck(q)) {
        if (mode == Mode::kTry) return held.finish(KEL_EAGAIN);
        if (!terminated(q)) {
            ++Side::waiters(q);
            const kel_status_t rv = kel_thread_cond_wait(Side::wait_on(q), q->lock);
            --Side::waiters(q);
            if (rv != KEL_SUCCESS) return held.finish(rv);
        }
        // Terminated while waiting: nothing more goes in or out, even if room appeared.
        if (terminated(q)) return held.finish(KEL_EOF);
        if (Side::stuck(q)) return held.finish(KEL_EINTR);
    }
    return held.finish(Side::move(q, item));
}

kel_status_t queue_cleanup(void *data) noexcept {
    auto *q = static_cast<kel_queue_t *>(data);
    kel_thread_cond_destroy(q->not_empty);
    kel_thread_cond_destroy(q->not_full);
    kel_thread_mutex_destroy(q->lock);
    return KEL_SUCCESS;
}

kel_status_t wake_all(kel_queue_t *q) noexcept {
    kel::rt::MutexGuard held(q->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    kel_status_t rv = kel_thread_cond_broadcast(q->not_empty);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_broadcast(q->not_full);
    return held.finish(rv);
}

kel_status_t term(kel_queue_t *q) noexcept {
    kel::rt::MutexGuard held(q->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    q->terminated.store(1, kRelaxed);
    const kel_status_t rv = held.unlock();
    return rv != KEL_SUCCESS ? rv : wake_all(q);
}

}  // namespace
}  // namespace
}  // namespace kel::concurrency

extern "C" KEL_EXPORT kel_status_t kel_queue_create(kel_queue_t **queue, kel_uint32_t capacity,
                                                    kel_pool_t *p) noexcept {
    if (!queue || !p) return KEL_EINVAL;
    *queue = nullptr;
    void *mem = kel_palloc(p, sizeof(kel_queue_t));
    if (!mem) return KEL_ENOMEM;
    auto *q = new (mem) kel_queue_t{};
    kel_status_t rv = kel_thread_mutex_create(&q->lock, KEL_THREAD_MUTEX_UNNESTED, p);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_create(&q->not_empty, p);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_create(&q->not_full, p);
    if (rv != KEL_SUCCESS) return rv;
    q->data = static_cast<void **>(kel_pcalloc(p, sizeof(void *) * kel_size_t{capacity}));
    if (!q->data) return KEL_ENOMEM;
    q->capacity = capacity;
    kel_pool_cleanup_register(p, q, kel::concurrency::queue_cleanup, kel_pool_cleanup_null);
    *queue = q;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_queue_push(kel_queue_t *queue, void *item) noexcept {
    return kel::concurrency::exchange<kel::concurrency::Push>(queue, &item,
                                                              kel::concurrency::Mode::kWait);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_trypush(kel_queue_t *queue, void *item) noexcept {
    return kel::concurrency::exchange<kel::concurrency::Push>(queue, &item,
                                                              kel::concurrency::Mode::kTry);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_pop(kel_queue_t *queue, void **item) noexcept {
    return kel::concurrency::exchange<kel::concurrency::Pop>(queue, item,
                                                             kel::concurrency::Mode::kWait);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_trypop(kel_queue_t *queue, void **item) noexcept {
    return kel::concurrency::exchange<kel::concurrency::Pop>(queue, item,
                                                             kel::concurrency::Mode::kTry);
}

extern "C" KEL_EXPORT kel_uint32_t kel_queue_size(kel_queue_t *queue) noexcept {
    return queue ? kel::concurrency::count(queue) : 0;
}

extern "C" KEL_EXPORT kel_status_t kel_queue_interrupt_all(kel_queue_t *queue) noexcept {
    if (!queue) return KEL_EINVAL;
    return kel::concurrency::wake_all(queue);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_term(kel_queue_t *queue) noexcept {
    if (!queue) return KEL_EINVAL;
    return kel::concurrency::term(queue);
}
