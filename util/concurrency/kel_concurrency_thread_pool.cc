// SPDX-License-Identifier: MIT
// The thread pool: worker threads taking tasks from a priority-ordered ring (with an index of
// its four priority segments) and a ring of scheduled tasks ordered by due time, growing and
// shrinking between the idle maximum and the thread maximum.
#include <stdint.h>

#include <atomic>
#include <new>

#include "scoped_internal.h"
#include "kel_thread_cond.h"
#include "kel_thread_pool.h"
#include "kel_time.h"

namespace kel::concurrency {
namespace {
namespace {

// Intrusive rings: every record starts with its links; a ring is a sentinel. An unlinked record
// has null links, which tells whether a thread element sits in a ring.
struct Link {
    Link *next = nullptr;
    Link *prev = nullptr;
    bool linked() const noexcept { return next != nullptr; }
};

template <typename T>
class Ring {
  public:
    Ring() noexcept { head_.next = head_.prev = &head_; }
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;

    bool empty() const noexcept { return head_.next == &head_; }
    T *first() const noexcept { return empty() ? nullptr : static_cast<T *>(head_.next); }
    // The record after t, or null at the end of the ring.
    T *after(const T *t) const noexcept {
        return t->next == &head_ ? nullptr : static_cast<T *>(t->next);
    }
    T *last() const noexcept { return empty() ? nullptr : static_cast<T *>(head_.prev); }
    // The record before t, or null at the start of the ring.
    T *before(const T *t) const noexcept {
        return t->prev == &head_ ? nullptr : static_cast<T *>(t->prev);
    }
    // Links t in before pos; a null pos means at the tail.
    void insert_before(T *pos, T *t) noexcept {
        Link *p = pos ? static_cast<Link *>(pos) : &head_;
        t->next = p;
        t->prev = p->prev;
        p->prev->next = t;
        p->prev = t;
    }
    void push_back(T *t) noexcept { insert_before(nullptr, t); }
    T *pop_front() noexcept {
        T *t = first();
        if (t) remove(t);
        return t;
    }
    static void remove(T *t) noexcept {
        t->prev->next = t->next;
        t->next->prev = t->prev;
        t->next = t->prev = nullptr;
    }

  private:
    Link head_;
};

// A value read by the getters without the lock and changed only under it.
template <typename T>
class Shared {
  public:
    T get() const noexcept { return v_.load(std::memory_order_relaxed); }
    void set(T v) noexcept { v_.store(v, std::memory_order_relaxed); }
    void add(T d) noexcept { set(get() + d); }
    void raise_to(T v) noexcept {
        if (v > get()) set(v);
    }

  private:
    std::atomic<T> v_{0};
};

struct Task : Link {
    kel_thread_start_t func = nullptr;
    void *param = nullptr;
    void *owner = nullptr;
    // The priority (its low byte) of a queued task, or the due time of a scheduled one.
    kel_int64_t priority_or_time = 0;

    int priority() const noexcept { return static_cast<int>(priority_or_time & 0xff); }
    int segment() const noexcept { return priority() >> kSegmentShift; }
    static constexpr int kSegmentShift = 6;
};

constexpr int kSegments = 256 >> Task::kSegmentShift;
static_assert(kSegments == 4);

enum class State { kRun, kStop, kProbation };

struct ThreadElt : Link {
    kel_thread_t *thread = nullptr;
    void *current_owner = nullptr;
    State state = State::kRun;
    kel_thread_pool_t *tp = nullptr;
    // The owner whose tasks this thread is waiting on in kel_thread_pool_tasks_cancel.
    void *cancelling = nullptr;
};

// The thread element of the calling thread while it is a worker, for cancelling from a task.
constinit thread_local ThreadElt *current_elt = nullptr;

}  // namespace
}  // namespace
}  // namespace kel::concurrency

using kel::concurrency::Ring;
using kel::concurrency::Shared;
using kel::concurrency::State;
using kel::concurrency::Task;
using kel::concurrency::ThreadElt;

struct kel_thread_pool_t {
    kel_pool_t *pool = nullptr;
    Shared<kel_size_t> thread_max;
    Shared<kel_size_t> idle_max;
    Shared<kel_interval_t> idle_wait;
    Shared<kel_size_t> threads_count;
    Shared<kel_size_t> idle_count;
    Shared<kel_size_t> tasks_count;
    Shared<kel_size_t> scheduled_tasks_count;
    Shared<kel_size_t> threshold;
    Shared<kel_size_t> tasks_run_count;
    Shared<kel_size_t> tasks_high_count;
    Shared<kel_size_t> threads_high_count;
    Shared<kel_size_t> threads_idle_timeout_count;
    Ring<Task> tasks;
    Ring<Task> scheduled_tasks;
    Ring<ThreadElt> busy_threads;
    Ring<ThreadElt> idle_threads;
    kel_thread_mutex_t *lock = nullptr;
    kel_thread_cond_t *cond = nullptr;
    bool terminated = false;
    Ring<Task> recycled_tasks;
    Ring<ThreadElt> recycled_threads;
    Task *task_index[kel::concurrency::kSegments] = {};
    // Broadcast when a task ends or a worker leaves, while someone waits for that (a cancel
    // waiting for an owner's running tasks, the destroy waiting for the last worker).
    kel_thread_cond_t *done = nullptr;
    int done_waiters = 0;
    // Workers that have left by themselves and are still to be joined.
    Ring<ThreadElt> dead_threads;
};

namespace kel::concurrency {
namespace {
namespace {

using Pool = kel_thread_pool_t;

// The guard of the pool's lock; its unlock() and lock() let a section run without it.
using kel::rt::MutexGuard;

void wake_done(Pool *me) noexcept {
    if (me->done_waiters > 0) kel_thread_cond_broadcast(me->done);
}

void wait_done(Pool *me) noexcept {
    ++me->done_waiters;
    kel_thread_cond_wait(me->done, me->lock);
    --me->done_waiters;
}

// Under the lock: joins every worker that left by itself and keeps its element for reuse.
// They no longer need the lock, so waiting for them here cannot block on us.
void reap_dead(Pool *me) noexcept {
    while (ThreadElt *elt = me->dead_threads.pop_front()) {
        kel_status_t retval;
        kel_thread_join(&retval, elt->thread);
        me->recycled_threads.push_back(elt);
    }
}

void *worker(kel_thread_t *thd, void *data) noexcept;

// Under the lock: starts one worker and counts it.
kel_status_t start_thread(Pool *me) noexcept {
    reap_dead(me);
    ThreadElt *elt = me->recycled_threads.pop_front();
    if (!elt) {
        void *mem = kel_palloc(me->pool, sizeof(ThreadElt));
        if (!mem) return KEL_ENOMEM;
        elt = new (mem) ThreadElt;
    }
    elt->thread = nullptr;
    elt->current_owner = nullptr;
    elt->cancelling = nullptr;
    elt->state = State::kRun;
    elt->tp = me;
    kel_thread_t *thd = nullptr;
    kel_status_t rv = kel_thread_create(&thd, nullptr, worker, elt, me->pool);
    if (rv != KEL_SUCCESS) {
        me->recycled_threads.push_back(elt);
        return rv;
    }
    elt->thread = thd;
    me->threads_count.add(1);
    me->threads_high_count.raise_to(me->threads_count.get());
    return KEL_SUCCESS;
}

// Under the lock: a task record, recycled when one is kept.
Task *make_task(Pool *me, kel_thread_start_t func, void *param, void *owner,
                kel_int64_t priority_or_time) noexcept {
    Task *t = me->recycled_tasks.pop_front();
    if (!t) {
        void *mem = kel_palloc(me->pool, sizeof(Task));
        if (!mem) return nullptr;
        t = new (mem) Task;
    }
    t->func = func;
    t->param = param;
    t->owner = owner;
    t->priority_or_time = priority_or_time;
    return t;
}

// Under the lock: unlinks a queued task, moving its segment's index to the next task of the
// same segment (or clearing it).
void unlink_queued(Pool *me, Task *t) noexcept {
    const int s = t->segment();
    if (me->task_index[s] == t) {
        Task *next = me->tasks.after(t);
        me->task_index[s] = next && next->segment() == s ? next : nullptr;
    }
    Ring<Task>::remove(t);
    me->tasks_count.add(-1);
}

// Where a queued task goes among the tasks of its own priority.
enum class Place { kBehind, kAhead };

// Under the lock: the first queued task of a segment below s, or null (the end of the ring).
Task *next_segment_head(const Pool *me, int s) noexcept {
    for (int lower = s - 1; lower >= 0; --lower)
        if (me->task_index[lower]) return me->task_index[lower];
    return nullptr;
}

// Under the lock: puts t into the priority ring, ahead of the first task of lower priority
// (behind its equals) or of lower or equal priority (ahead of its equals). The ring is in
// descending priority, so the first place is found by walking back from the end of t's
// segment, passing only its tasks of lower priority, and the second by walking on from the
// segment's start, passing only its tasks of higher priority: no step at all while a segment
// holds one priority, however many tasks are queued.
void insert_queued(Pool *me, Task *t, Place place) noexcept {
    const int p = t->priority(), s = t->segment();
    Task *&index = me->task_index[s];
    Task *const end = next_segment_head(me, s);
    if (!index) {
        me->tasks.insert_before(end, t);
        index = t;
        return;
    }
    Task *pos;
    if (place == Place::kBehind) {
        Task *last = end ? me->tasks.before(end) : me->tasks.last();
        while (last != index && last->priority() < p) last = me->tasks.before(last);
        pos = last->priority() >= p ? me->tasks.after(last) : last;
    } else {
        pos = index;
        while (pos != end && pos->priority() > p) pos = me->tasks.after(pos);
    }
    me->tasks.insert_before(pos, t);
    if (pos == index) index = t;
}

// Under the lock: puts t into the scheduled ring behind every task due no later.
void insert_scheduled(Pool *me, Task *t) noexcept {
    Task *pos = me->scheduled_tasks.first();
    while (pos && pos->priority_or_time <= t->priority_or_time)
        pos = me->scheduled_tasks.after(pos);
    me->scheduled_tasks.insert_before(pos, t);
}

// Under the lock: the next task to run (a due scheduled one first), or null.
Task *next_task(Pool *me) noexcept {
    Task *t = me->scheduled_tasks.first();
    if (t && t->priority_or_time <= kel_time_now()) {
        Ring<Task>::remove(t);
        me->scheduled_tasks_count.add(-1);
        return t;
    }
    t = me->tasks.first();
    if (t) unlink_queued(me, t);
    return t;
}

// Under the lock, after a task was queued or scheduled: the thread it may need, and the
// wake-up of an idle one.
kel_status_t after_queueing(Pool *me, bool may_grow) noexcept {
    kel_status_t rv = KEL_SUCCESS;
    const kel_size_t threads = me->threads_count.get();
    if (threads == 0 || (may_grow && me->idle_count.get() == 0 && threads < me->thread_max.get() &&
                         me->tasks_count.get() > me->threshold.get()))
        rv = start_thread(me);
    // Only idle workers wait on cond; a busy one finds the task when its own ends.
    if (me->idle_count.get() > 0) kel_thread_cond_signal(me->cond);
    return rv;
}

kel_status_t queue_task(Pool *me, kel_thread_start_t func, void *param, kel_byte_t priority,
                        void *owner, Place place) noexcept {
    if (!me || !func) return KEL_EINVAL;
    MutexGuard held(me->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    Task *t = make_task(me, func, param, owner, priority);
    if (!t) return KEL_ENOMEM;
    insert_queued(me, t, place);
    me->tasks_count.add(1);
    me->tasks_high_count.raise_to(me->tasks_count.get());
    return after_queueing(me, true);
}

// Runs tasks while there are any; returns with the lock held, as it was called.
void run_tasks(Pool *me, ThreadElt *elt, kel_thread_t *thd, MutexGuard &held) noexcept {
    while (!me->terminated) {
        Task *t = next_task(me);
        if (!t) return;
        me->tasks_run_count.add(1);
        elt->current_owner = t->owner;
        held.unlock();
        kel_thread_data_set(t, KEL_THREAD_POOL_TASK_KEY, nullptr, thd);
        t->func(thd, t->param);
        kel_thread_data_set(nullptr, KEL_THREAD_POOL_TASK_KEY, nullptr, thd);
        held.lock();
        me->recycled_tasks.push_back(t);
        elt->current_owner = nullptr;
        wake_done(me);
        if (elt->state == State::kStop) return;
    }
}

// Whether a worker that has just run out of work leaves now rather than going idle.
bool leaves(const Pool *me, const ThreadElt *elt) noexcept {
    if (me->terminated || elt->state != State::kRun) return true;
    const kel_size_t idle_max = me->idle_max.get();
    const bool keeps_for_scheduled = me->scheduled_tasks_count.get() > 0 && idle_max == 0;
    return me->idle_count.get() >= idle_max && !keeps_for_scheduled && me->idle_wait.get() == 0;
}

// Idles until there may be work: the first scheduled task's due time, a surplus thread's idle
// wait (after which it leaves), or a wake-up. When a scheduled task is already due it returns
// at once, for the worker to look again.
void idle(Pool *me, ThreadElt *elt) noexcept {
    me->idle_count.add(1);
    me->idle_threads.push_back(elt);
    if (const Task *first = me->scheduled_tasks.first()) {
        const kel_interval_t wait = first->priority_or_time - kel_time_now();
        if (wait > 0) kel_thread_cond_timedwait(me->cond, me->lock, wait);
    } else if (me->idle_count.get() > me->idle_max.get()) {
        elt->state = State::kProbation;
        const kel_interval_t wait = me->idle_wait.get();
        if (wait < 0)
            kel_thread_cond_wait(me->cond, me->lock);
        else
            kel_thread_cond_timedwait(me->cond, me->lock, wait);
    } else {
        kel_thread_cond_wait(me->cond, me->lock);
    }
}

void *worker_main(kel_thread_t *thd, ThreadElt *elt) noexcept {
    Pool *me = elt->tp;
    current_elt = elt;
    MutexGuard held(me->lock);
    elt->thread = thd;
    // An idle thread stopped by trimming has been moved from the idle ring to the trimmer's,
    // and the trimmer joins it; every other worker leaves through the dead ring, to be joined
    // at the next thread start or by the destroy. (A busy thread asked to stop leaves below,
    // once its task is done.)
    bool joined_by_trimmer = false;
    for (;;) {
        if (elt->state == State::kStop) {
            joined_by_trimmer = true;
            break;
        }
        if (me->terminated) {
            if (elt->linked()) {
                Ring<ThreadElt>::remove(elt);
                me->idle_count.add(-1);
            }
            break;
        }
        if (elt->linked()) {  // it was idle
            Ring<ThreadElt>::remove(elt);
            me->idle_count.add(-1);
        }
        me->busy_threads.push_back(elt);
        run_tasks(me, elt, thd, held);
        Ring<ThreadElt>::remove(elt);
        if (leaves(me, elt)) {
            if (elt->state == State::kProbation && me->idle_wait.get() != 0)
                me->threads_idle_timeout_count.add(1);
            break;
        }
        idle(me, elt);
    }
    me->threads_count.add(-1);
    if (!joined_by_trimmer) me->dead_threads.push_back(elt);
    wake_done(me);
    current_elt = nullptr;
    return nullptr;
}

void *worker(kel_thread_t *thd, void *data) noexcept {
    return worker_main(thd, static_cast<ThreadElt *>(data));
}

// Under the lock: stops the idle threads after the first keep of the idle ring, moving them to
// stopped, and returns how many.
kel_size_t stop_idle(Pool *me, kel_size_t keep, Ring<ThreadElt> &stopped) noexcept {
    const kel_size_t n = me->idle_count.get();
    if (n <= keep) return 0;
    ThreadElt *elt = me->idle_threads.first();
    for (kel_size_t i = 0; i < keep && elt; ++i) elt = me->idle_threads.after(elt);
    while (elt) {
        ThreadElt *next = me->idle_threads.after(elt);
        Ring<ThreadElt>::remove(elt);
        elt->state = State::kStop;
        stopped.push_back(elt);
        elt = next;
    }
    me->idle_count.set(keep);
    kel_thread_cond_broadcast(me->cond);
    return n - keep;
}

// Joins the stopped idle threads (without the lock: they need it to leave) and keeps their
// elements for reuse.
void join_stopped(Pool *me, Ring<ThreadElt> &stopped, MutexGuard &held) noexcept {
    held.unlock();
    for (ThreadElt *elt = stopped.first(); elt; elt = stopped.after(elt)) {
        kel_status_t retval;
        kel_thread_join(&retval, elt->thread);
    }
    held.lock();
    while (ThreadElt *elt = stopped.pop_front()) me->recycled_threads.push_back(elt);
}

kel_size_t trim_idle(Pool *me, kel_size_t keep) noexcept {
    Ring<ThreadElt> stopped;
    MutexGuard held(me->lock);
    const kel_size_t n = stop_idle(me, keep, stopped);
    join_stopped(me, stopped, held);
    return n;
}

// Under the lock: asks the busy threads after the first keep of the busy ring to leave once
// their current task ends; returns how many.
kel_size_t trim_busy(Pool *me, kel_size_t keep) noexcept {
    const kel_size_t n = me->threads_count.get() - me->idle_count.get();
    if (n <= keep) return 0;
    ThreadElt *elt = me->busy_threads.first();
    for (kel_size_t i = 0; i < keep && elt; ++i) elt = me->busy_threads.after(elt);
    for (; elt; elt = me->busy_threads.after(elt)) elt->state = State::kStop;
    return n - keep;
}

// Pre-cleanup of the thread pool's own pool: drops the queue, stops the idle threads, waits for
// the busy ones to finish their task, then joins everyone before the memory goes.
kel_status_t pool_cleanup(void *data) noexcept {
    auto *me = static_cast<Pool *>(data);
    {
        Ring<ThreadElt> stopped;
        MutexGuard held(me->lock);
        me->terminated = true;
        me->idle_max.set(0);
        stop_idle(me, 0, stopped);
        join_stopped(me, stopped, held);
        while (me->threads_count.get() > 0) wait_done(me);
        reap_dead(me);
    }
    kel_thread_cond_destroy(me->done);
    kel_thread_cond_destroy(me->cond);
    kel_thread_mutex_destroy(me->lock);
    return KEL_SUCCESS;
}

// A figure read without the lock (0 for a null pool).
template <typename T>
T read(const Pool *me, Shared<T> Pool::*field) noexcept {
    return me ? (me->*field).get() : T{};
}

// Under the lock: removes every queued and scheduled task of owner.
void drop_owner_tasks(Pool *me, void *owner) noexcept {
    for (Task *t = me->tasks.first(); t;) {
        Task *next = me->tasks.after(t);
        if (t->owner == owner) {
            unlink_queued(me, t);
            me->recycled_tasks.push_back(t);
        }
        t = next;
    }
    for (Task *t = me->scheduled_tasks.first(); t;) {
        Task *next = me->scheduled_tasks.after(t);
        if (t->owner == owner) {
            Ring<Task>::remove(t);
            me->scheduled_tasks_count.add(-1);
            me->recycled_tasks.push_back(t);
        }
        t = next;
    }
}

// Under the lock: whether a thread other than self runs a task of owner without itself
// waiting for owner's tasks (two tasks of one owner cancelling it must not wait for each
// other).
bool owner_running(const Pool *me, const ThreadElt *self, void *owner) noexcept {
    for (ThreadElt *elt = me->busy_threads.first(); elt; elt = me->busy_threads.after(elt))
        if (elt != self && elt->current_owner == owner && elt->cancelling != owner) return true;
    return false;
}

}  // namespace
}  // namespace
}  // namespace kel::concurrency

namespace tp = kel::concurrency;

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_create(kel_thread_pool_t **me,
                                                          kel_size_t init_threads,
                                                          kel_size_t max_threads,
                                                          kel_pool_t *p) noexcept {
    if (!me || !p) return KEL_EINVAL;
    *me = nullptr;
    kel_pool_t *own = nullptr;
    kel_status_t rv = kel_pool_create(&own, p);
    if (rv != KEL_SUCCESS) return rv;
    void *mem = kel_palloc(own, sizeof(kel_thread_pool_t));
    if (!mem) {
        kel_pool_destroy(own);
        return KEL_ENOMEM;
    }
    auto *tp = new (mem) kel_thread_pool_t;
    tp->pool = own;
    tp->thread_max.set(max_threads);
    tp->idle_max.set(init_threads);
    tp->threshold.set(init_threads / 2);
    rv = kel_thread_mutex_create(&tp->lock, KEL_THREAD_MUTEX_NESTED, own);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_create(&tp->cond, own);
    if (rv == KEL_SUCCESS) rv = kel_thread_cond_create(&tp->done, own);
    if (rv != KEL_SUCCESS) {
        kel_pool_destroy(own);
        return rv;
    }
    kel_pool_pre_cleanup_register(own, tp, tp::pool_cleanup);
    {
        kel::rt::MutexGuard held(tp->lock);
        for (kel_size_t i = 0; i < init_threads && rv == KEL_SUCCESS; ++i)
            rv = tp::start_thread(tp);
    }
    if (rv != KEL_SUCCESS) {
        // Stops and joins the threads already started.
        kel_pool_destroy(own);
        return rv;
    }
    *me = tp;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_destroy(kel_thread_pool_t *me) noexcept {
    if (!me) return KEL_EINVAL;
    kel_pool_destroy(me->pool);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_push(kel_thread_pool_t *me,
                                                        kel_thread_start_t func, void *param,
                                                        kel_byte_t priority, void *owner) noexcept {
    return tp::queue_task(me, func, param, priority, owner, tp::Place::kBehind);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_top(kel_thread_pool_t *me,
                                                       kel_thread_start_t func, void *param,
                                                       kel_byte_t priority, void *owner) noexcept {
    return tp::queue_task(me, func, param, priority, owner, tp::Place::kAhead);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_schedule(kel_thread_pool_t *me,
                                                            kel_thread_start_t func, void *param,
                                                            kel_interval_t time,
                                                            void *owner) noexcept {
    if (!me || !func) return KEL_EINVAL;
    const kel_time_t now = kel_time_now();
    // A delay of 0 or less is due at once; a delay past the clock's range, never.
    kel_time_t due = now;
    if (time > 0) due = time > INT64_MAX - now ? INT64_MAX : now + time;
    kel::rt::MutexGuard held(me->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    Task *t = tp::make_task(me, func, param, owner, due);
    if (!t) return KEL_ENOMEM;
    tp::insert_scheduled(me, t);
    me->scheduled_tasks_count.add(1);
    return tp::after_queueing(me, false);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_tasks_cancel(kel_thread_pool_t *me,
                                                                void *owner) noexcept {
    if (!me) return KEL_EINVAL;
    kel::rt::MutexGuard held(me->lock);
    if (held.status() != KEL_SUCCESS) return held.status();
    tp::drop_owner_tasks(me, owner);
    ThreadElt *self = tp::current_elt && tp::current_elt->tp == me ? tp::current_elt : nullptr;
    void *was_cancelling = nullptr;
    if (self) {
        was_cancelling = self->cancelling;
        self->cancelling = owner;
        tp::wake_done(me);  // others waiting on this thread for owner need not any more
    }
    while (tp::owner_running(me, self, owner)) tp::wait_done(me);
    if (self) self->cancelling = was_cancelling;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_tasks_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::tasks_count);
}

extern "C" KEL_EXPORT kel_size_t
kel_thread_pool_scheduled_tasks_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::scheduled_tasks_count);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_threads_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::threads_count);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_idle_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::idle_count);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_tasks_run_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::tasks_run_count);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_tasks_high_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::tasks_high_count);
}

extern "C" KEL_EXPORT kel_size_t
kel_thread_pool_threads_high_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::threads_high_count);
}

extern "C" KEL_EXPORT kel_size_t
kel_thread_pool_threads_idle_timeout_count(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::threads_idle_timeout_count);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_idle_max_get(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::idle_max);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_thread_max_get(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::thread_max);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_threshold_get(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::threshold);
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_busy_count(kel_thread_pool_t *me) noexcept {
    if (!me) return 0;
    const kel_size_t threads = me->threads_count.get(), idle = me->idle_count.get();
    return threads > idle ? threads - idle : 0;
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_idle_max_set(kel_thread_pool_t *me,
                                                              kel_size_t cnt) noexcept {
    if (!me) return 0;
    me->idle_max.set(cnt);
    return tp::trim_idle(me, cnt);
}

extern "C" KEL_EXPORT kel_interval_t kel_thread_pool_idle_wait_get(kel_thread_pool_t *me) noexcept {
    return tp::read(me, &kel_thread_pool_t::idle_wait);
}

extern "C" KEL_EXPORT kel_interval_t
kel_thread_pool_idle_wait_set(kel_thread_pool_t *me, kel_interval_t timeout) noexcept {
    if (!me) return 0;
    const kel_interval_t old = me->idle_wait.get();
    me->idle_wait.set(timeout);
    return old;
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_thread_max_set(kel_thread_pool_t *me,
                                                                kel_size_t cnt) noexcept {
    if (!me) return 0;
    me->thread_max.set(cnt);
    kel_size_t n, idle;
    {
        kel::rt::MutexGuard held(me->lock);
        const kel_size_t threads = me->threads_count.get();
        if (cnt == 0 || threads <= cnt) return 0;
        n = threads - cnt;
        idle = me->idle_count.get();
        if (n >= idle) {
            // Every idle thread goes, and the rest from the busy ones.
            const kel_size_t busy = threads - idle;
            tp::trim_busy(me, busy - (n - idle));
        }
    }
    tp::trim_idle(me, n >= idle ? 0 : idle - n);
    return n;
}

extern "C" KEL_EXPORT kel_size_t kel_thread_pool_threshold_set(kel_thread_pool_t *me,
                                                               kel_size_t val) noexcept {
    if (!me) return 0;
    const kel_size_t old = me->threshold.get();
    me->threshold.set(val);
    return old;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_pool_task_owner_get(kel_thread_t *thd,
                                                                  void **owner) noexcept {
    if (!owner) return KEL_EINVAL;
    *owner = nullptr;
    if (!thd) return KEL_BADARG;
    void *data = nullptr;
    kel_status_t rv = kel_thread_data_get(&data, KEL_THREAD_POOL_TASK_KEY, thd);
    if (rv != KEL_SUCCESS) return rv;
    if (!data) return KEL_BADARG;
    *owner = static_cast<Task *>(data)->owner;
    return KEL_SUCCESS;
}
