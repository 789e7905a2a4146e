// SPDX-License-Identifier: MIT
// The bounded FIFO queue: a ring of cells that pushes and pops claim without a lock, and one
// mutex with a condition for waiting pushers and one for waiting poppers.
//
// A push or pop that can go on at once takes no lock: it claims the next position of its side
// (a compare-and-swap on a counter of positions) and hands the item over through the cell at
// that position, whose sequence number says whose turn the cell is (Vyukov's bounded queue).
// Positions are claimed in order, so items leave in the order they came, and each producer's
// in the order it pushed them. Only a call that has to wait takes the mutex: it counts itself
// among the waiters of its side, tries once more (a push or pop that came in between is seen
// now, or it sees the waiter and signals), and waits once on its condition. A push or pop that
// finds waiters on the other side takes the mutex and signals one of them; interrupt and
// terminate take it and wake them all. So the waiting rules and the statuses are those of a
// queue under one lock, and a queue that never fills or empties never touches the mutex.
#include <atomic>
#include <new>

#include "kel_queue.h"
#include "kel_thread_cond.h"
#include "scoped_internal.h"

namespace kel::concurrency {
namespace {

// A place of the ring. seq is 2p when the cell is free for the push at position p, 2p + 1 once
// that push has filled it (the pop at p may take it), and 2(p + capacity) once the pop has
// (free for the push one round later). Counting in twos keeps "filled at p" and "free one
// round later" apart for a capacity of 1 too.
struct Cell {
    std::atomic<kel_uint64_t> seq;
    void *item;
};

// Apart, so the two sides' counters do not share a cache line.
struct alignas(64) Counter {
    std::atomic<kel_uint64_t> next{0};  // the position the side claims next
};

}  // namespace
}  // namespace kel::concurrency

// The counters and the waiter counts are atomics: the counters are claimed without the lock,
// the waiter counts change under the lock and are read by the other side without it.
struct kel_queue_t {
    kel::concurrency::Cell *data;
    kel_uint32_t capacity;
    kel_uint64_t mask;  // capacity - 1 when capacity is a power of two, else 0
    kel_thread_mutex_t *lock;
    kel_thread_cond_t *not_empty;
    kel_thread_cond_t *not_full;
    std::atomic<int> terminated{0};
    std::atomic<kel_uint32_t> wakes{0};  // interrupts and the terminate so far
    kel::concurrency::Counter in;        // pushes
    kel::concurrency::Counter out;       // pops
    alignas(64) std::atomic<kel_int32_t> full_waiters{0};
    std::atomic<kel_int32_t> empty_waiters{0};
};

namespace kel::concurrency {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kSeqCst = std::memory_order_seq_cst;

bool terminated(const kel_queue_t *q) noexcept {
    return q->terminated.load(kRelaxed) != 0;
}

Cell &cell(kel_queue_t *q, kel_uint64_t pos) noexcept {
    return q->data[q->mask ? pos & q->mask : pos % q->capacity];
}

// The pusher's side: it claims a free cell, fills it, and wakes a popper that waits for one.
struct Push {
    static Counter &counter(kel_queue_t *q) noexcept { return q->in; }
    static std::atomic<kel_int32_t> &waiters(kel_queue_t *q) noexcept { return q->full_waiters; }
    static std::atomic<kel_int32_t> &others(kel_queue_t *q) noexcept { return q->empty_waiters; }
    static kel_thread_cond_t *wait_on(kel_queue_t *q) noexcept { return q->not_full; }
    static kel_thread_cond_t *wake(kel_queue_t *q) noexcept { return q->not_empty; }
    // Relative to the position, the sequence number of a cell ready for this side.
    static kel_uint64_t ready(kel_uint64_t pos) noexcept { return 2 * pos; }
    static void hand(Cell &c, void **item, kel_uint64_t pos, kel_uint32_t) noexcept {
        c.item = *item;
        c.seq.exchange(2 * pos + 1, kSeqCst);  // see other_waits
    }
};

// The popper's side, the mirror image.
struct Pop {
    static Counter &counter(kel_queue_t *q) noexcept { return q->out; }
    static std::atomic<kel_int32_t> &waiters(kel_queue_t *q) noexcept { return q->empty_waiters; }
    static std::atomic<kel_int32_t> &others(kel_queue_t *q) noexcept { return q->full_waiters; }
    static kel_thread_cond_t *wait_on(kel_queue_t *q) noexcept { return q->not_empty; }
    static kel_thread_cond_t *wake(kel_queue_t *q) noexcept { return q->not_full; }
    static kel_uint64_t ready(kel_uint64_t pos) noexcept { return 2 * pos + 1; }
    static void hand(Cell &c, void **item, kel_uint64_t pos, kel_uint32_t capacity) noexcept {
        *item = c.item;
        c.seq.exchange(2 * (pos + capacity), kSeqCst);  // see other_waits
    }
};

// Claims the next position of the side and moves the item through its cell: true, or false
// when there is no cell ready for the side (the queue is full, or empty).
template <typename Side>
bool try_move(kel_queue_t *q, void **item) noexcept {
    if (q->capacity == 0) return false;
    std::atomic<kel_uint64_t> &next = Side::counter(q).next;
    kel_uint64_t pos = next.load(kRelaxed);
    for (;;) {
        Cell &c = cell(q, pos);
        // Sequentially consistent, for the waiter's last look (see other_waits); on x86 as
        // cheap as an acquire.
        const kel_uint64_t seq = c.seq.load(kSeqCst);
        const auto ahead = static_cast<kel_int64_t>(seq - Side::ready(pos));
        if (ahead == 0) {
            // The cell is this side's: claim the position (another call may have first).
            if (next.compare_exchange_weak(pos, pos + 1, kRelaxed)) {
                Side::hand(c, item, pos, q->capacity);
                return true;
            }
        } else if (ahead < 0) {
            return false;  // the other side has not come round to the cell yet
        } else {
            pos = next.load(kRelaxed);  // another call took the position
        }
    }
}

// After a move, a waiter of the other side is signalled. A waiter counts itself (under the
// mutex) before it looks at the queue the last time; a move (its last store, sequentially
// consistent) comes before the look at the counts. So either the waiter sees the move, or the
// mover sees the waiter, and then signals under the mutex, which the waiter lets go only as
// its wait begins.
template <typename Side>
bool other_waits(kel_queue_t *q) noexcept {
    return Side::others(q).load(kSeqCst) > 0;
}

// The wake-up after a move made without the mutex.
template <typename Side>
kel_status_t wake_other(kel_queue_t *q) noexcept {
    if (!other_waits<Side>(q)) return KEL_SUCCESS;
    kel::rt::MutexGuard held(q->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    return held.finish(kel_thread_cond_signal(Side::wake(q)));
}

enum class Mode { kWait, kTry };

// Rounds a call that has to wait first spends looking whether the queue has moved (reading
// the one cell it waits for, and nothing the other side writes besides), about a couple of
// microseconds: most waits between busy threads are shorter than going to sleep and being
// woken again.
constexpr int kSpins = 1000;

inline void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether the cell the side would claim next is ready for it.
template <typename Side>
bool looks_ready(kel_queue_t *q) noexcept {
    const kel_uint64_t pos = Side::counter(q).next.load(kRelaxed);
    return cell(q, pos).seq.load(kRelaxed) == Side::ready(pos);
}

// Spins until the side looks able to go on, or the queue was interrupted (wakes left seen)
// or terminated: true then. False when the rounds left are spent.
template <typename Side>
bool spin(kel_queue_t *q, kel_uint32_t seen, int *rounds) noexcept {
    if (q->capacity == 0) return false;
    for (; *rounds > 0; --*rounds) {
        if (looks_ready<Side>(q) || q->wakes.load(kRelaxed) != seen || terminated(q)) return true;
        pause();
    }
    return false;
}

// One push or pop. A waiting call waits at most once; whatever woke it, it proceeds only if
// the queue is still open and no longer full (or empty).
template <typename Side>
kel_status_t exchange(kel_queue_t *q, void **item, Mode mode) noexcept {
    if (!q || !item) return KEL_EINVAL;
    if (terminated(q)) return KEL_EOF;
    if (try_move<Side>(q, item)) return wake_other<Side>(q);
    if (mode == Mode::kTry) return KEL_EAGAIN;

    // The call waits from here: an interrupt from now on sends it back (or lets it go on).
    const kel_uint32_t seen = q->wakes.load(kRelaxed);
    for (int rounds = kSpins; spin<Side>(q, seen, &rounds);) {
        if (terminated(q)) return KEL_EOF;
        if (try_move<Side>(q, item)) return wake_other<Side>(q);
        if (q->wakes.load(kRelaxed) != seen) return KEL_EINTR;
    }

    kel::rt::MutexGuard held(q->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    bool moved = false;
    if (!terminated(q) && q->wakes.load(kRelaxed) == seen) {
        Side::waiters(q).fetch_add(1, kSeqCst);
        // What came between the first try and the count: this try sees it, or its mover sees
        // the count and signals.
        moved = try_move<Side>(q, item);
        const kel_status_t rv =
            moved ? KEL_SUCCESS : kel_thread_cond_wait(Side::wait_on(q), q->lock);
        Side::waiters(q).fetch_sub(1, kRelaxed);
        if (rv != KEL_SUCCESS) return held.finish(rv);
        // Terminated while waiting: nothing more goes in or out, even if room appeared.
        if (!moved && terminated(q)) return held.finish(KEL_EOF);
        if (!moved) moved = try_move<Side>(q, item);
    }
    if (!moved) return held.finish(terminated(q) ? KEL_EOF : KEL_EINTR);
    // The mutex is held already: the signal goes at once.
    const kel_status_t rv =
        other_waits<Side>(q) ? kel_thread_cond_signal(Side::wake(q)) : KEL_SUCCESS;
    return held.finish(rv);
}

kel_uint32_t size(kel_queue_t *q) noexcept {
    const kel_uint64_t out = q->out.next.load(kRelaxed);
    const kel_uint64_t in = q->in.next.load(kRelaxed);
    // Read apart, the two may cross while a pop overtakes: no fewer than 0, no more than room.
    if (in <= out) return 0;
    return in - out > q->capacity ? q->capacity : static_cast<kel_uint32_t>(in - out);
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
    q->wakes.fetch_add(1, kRelaxed);  // for the calls that spin before they wait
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

// The record on a 64-byte boundary of its allocation, so the counters have lines of their own.
kel_queue_t *new_queue(kel_pool_t *p) noexcept {
    constexpr kel_size_t kAlign = alignof(kel_queue_t);
    void *mem = kel_palloc(p, sizeof(kel_queue_t) + kAlign);
    if (!mem) return nullptr;
    const auto at = (reinterpret_cast<uintptr_t>(mem) + kAlign - 1) & ~uintptr_t{kAlign - 1};
    return new (reinterpret_cast<void *>(at)) kel_queue_t{};
}

}  // namespace
}  // namespace kel::concurrency

namespace kq = kel::concurrency;

extern "C" KEL_EXPORT kel_status_t kel_queue_create(kel_queue_t **queue, kel_uint32_t capacity,
                                                    kel_pool_t *p) noexcept {
    if (!queue || !p) return KEL_EINVAL;
    *queue = nullptr;
    kel_queue_t *q = kq::new_queue(p);
    if (!q) return KEL_ENOMEM;
    kel_status_t rv = kel_thread_mutex_create(&q->lock, KEL_THREAD_MUTEX_UNNESTED, p);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_create(&q->not_empty, p);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_create(&q->not_full, p);
    if (rv != KEL_SUCCESS) return rv;
    q->data = static_cast<kq::Cell *>(kel_palloc(p, sizeof(kq::Cell) * kel_size_t{capacity}));
    if (capacity != 0 && !q->data) return KEL_ENOMEM;
    for (kel_uint32_t i = 0; i < capacity; ++i)
        new (&q->data[i]) kq::Cell{{2 * kel_uint64_t{i}}, nullptr};
    q->capacity = capacity;
    q->mask = capacity != 0 && (capacity & (capacity - 1)) == 0 ? capacity - 1 : 0;
    kel_pool_cleanup_register(p, q, kq::queue_cleanup, kel_pool_cleanup_null);
    *queue = q;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_queue_push(kel_queue_t *queue, void *item) noexcept {
    return kq::exchange<kq::Push>(queue, &item, kq::Mode::kWait);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_trypush(kel_queue_t *queue, void *item) noexcept {
    return kq::exchange<kq::Push>(queue, &item, kq::Mode::kTry);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_pop(kel_queue_t *queue, void **item) noexcept {
    return kq::exchange<kq::Pop>(queue, item, kq::Mode::kWait);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_trypop(kel_queue_t *queue, void **item) noexcept {
    return kq::exchange<kq::Pop>(queue, item, kq::Mode::kTry);
}

extern "C" KEL_EXPORT kel_uint32_t kel_queue_size(kel_queue_t *queue) noexcept {
    return queue ? kq::size(queue) : 0;
}

extern "C" KEL_EXPORT kel_status_t kel_queue_interrupt_all(kel_queue_t *queue) noexcept {
    if (!queue) return KEL_EINVAL;
    return kq::wake_all(queue);
}

extern "C" KEL_EXPORT kel_status_t kel_queue_term(kel_queue_t *queue) noexcept {
    if (!queue) return KEL_EINVAL;
    return kq::term(queue);
}
