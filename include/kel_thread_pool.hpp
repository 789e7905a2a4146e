// SPDX-License-Identifier: MIT
/** \file
 * The thread pool for the C++ interface: kel::ThreadPool runs callables on worker threads.
 *
 *     auto tp = kel::ThreadPool::create(pool, 2, 8);
 *     tp->push([&] { work(); });                 // priority 0, no owner
 *     tp->push([&] { urgent(); }, 200, &owner);  // higher priorities run first
 *     tp->schedule([&] { later(); }, 10ms);
 *     tp->cancel(&owner);                        // drops owner's queued tasks, waits for its
 * running ones
 *
 * A task is any callable taking nothing or the kel_thread_t * of its worker. It is moved into
 * a task box the ThreadPool keeps (recycled, so a pool running tasks without end does not
 * grow), run once on a worker and destroyed there; a task that never runs (cancelled, or
 * dropped when the thread pool goes) is destroyed without running, by cancel() or when the
 * thread pool is destroyed.
 *
 * Lifetime: a ThreadPool owns its thread pool and destroys it when destroyed (or by close()):
 * queued tasks are dropped, running ones finish, and the call returns when every worker has
 * ended. It is safe after its pool goes, which destroys the thread pool the same way (see
 * kel_pools.hpp). Never destroy or close it from one of its own tasks.
 * Threads: every call may be made from any thread, tasks included; the handle itself is moved
 * only while no other thread uses it. */
#ifndef KEL_THREAD_POOL_HPP
#define KEL_THREAD_POOL_HPP

#include <cstddef>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "kel_pools.hpp"
#include "kel_thread_pool.h"
#include "kel_thread_proc.hpp"
#include "kel_time.hpp"

namespace kel {

/// \cond
namespace detail {

struct PoolState;

/// A task's callable (stored right behind the box), with what the pool needs to run it once,
/// or destroy it unrun.
struct alignas(std::max_align_t) TaskBox {
    enum class Stage { kQueued, kRunning };
    TaskBox *prev = nullptr;  // the pool's list of boxes not yet done
    TaskBox *next = nullptr;
    void (*run)(TaskBox *, kel_thread_t *) = nullptr;  // runs and destroys the callable
    void (*destroy)(TaskBox *) = nullptr;              // destroys it unrun
    PoolState *state = nullptr;
    const void *owner = nullptr;
    Stage stage = Stage::kQueued;
    unsigned long cancel_mark = 0;  // the cancel that found it queued
    std::size_t room = 0;           // bytes of storage
    void *storage() noexcept { return this + 1; }
};

/// What a ThreadPool keeps on the heap: the C thread pool (null once it is gone), the boxes
/// of tasks not yet done, and boxes kept for reuse. It is also the tie to the pool given.
struct PoolState {
    std::mutex lock;
    kel_thread_pool_t *tp = nullptr;
    kel_pool_t *pool = nullptr;
    TaskBox live;            ///< sentinel of the list of boxes not yet done
    TaskBox *spare[2] = {};  ///< boxes kept for reuse, by size class
    unsigned long cancels = 0;

    /// Storage of the two size classes; larger callables get a box of their own size.
    static constexpr std::size_t kRoom[2] = {64, 512};

    PoolState() noexcept { live.prev = live.next = &live; }

    /// A box with room for size bytes, or null.
    TaskBox *take(std::size_t size) noexcept {
        const int cls = size <= kRoom[0] ? 0 : size <= kRoom[1] ? 1 : -1;
        std::size_t room = cls < 0 ? size : kRoom[cls];
        TaskBox *box = nullptr;
        {
            std::lock_guard held(lock);
            if (cls >= 0 && spare[cls] != nullptr) {
                box = spare[cls];
                spare[cls] = box->next;
            }
        }
        if (box == nullptr) {
            void *mem = ::operator new(sizeof(TaskBox) + room, std::nothrow);
            if (mem == nullptr) return nullptr;
            box = ::new (mem) TaskBox;
        }
        *box = TaskBox{};
        box->room = room;
        box->state = this;
        return box;
    }
    /// Under the lock: into the list of boxes not yet done.
    void enlist(TaskBox *box) noexcept {
        box->prev = live.prev;
        box->next = &live;
        live.prev->next = box;
        live.prev = box;
    }
    /// Under the lock: out of the list, and kept for reuse (or freed).
    void give_back(TaskBox *box) noexcept {
        box->prev->next = box->next;
        box->next->prev = box->prev;
        const int cls = box->room == kRoom[0] ? 0 : box->room == kRoom[1] ? 1 : -1;
        if (cls < 0) {
            ::operator delete(box);
            return;
        }
        box->next = spare[cls];
        spare[cls] = box;
    }
    /// Destroys the callables of every box still queued whose mark is mark (0: every box),
    /// without running them. Called once no worker can start them any more.
    void drop_queued(unsigned long mark) noexcept {
        std::lock_guard held(lock);
        for (TaskBox *box = live.next; box != &live;) {
            TaskBox *next = box->next;
            if (box->stage == TaskBox::Stage::kQueued && (mark == 0 || box->cancel_mark == mark)) {
                box->destroy(box);
                give_back(box);
            }
            box = next;
        }
    }
    ~PoolState() {
        for (TaskBox *&head : spare) {
            while (TaskBox *box = head) {
                head = box->next;
                ::operator delete(box);
            }
        }
    }
};

/// The worker side of a box: runs the callable, destroys it, gives the box back.
template <typename Fn>
struct Task {
    static void run(TaskBox *box, kel_thread_t *thread) noexcept {
        Fn *f = static_cast<Fn *>(box->storage());
        call_on_thread(*f, thread);
        f->~Fn();
        std::lock_guard held(box->state->lock);
        box->state->give_back(box);
    }
    static void destroy(TaskBox *box) noexcept { static_cast<Fn *>(box->storage())->~Fn(); }
};

inline void *run_task(kel_thread_t *thread, void *data) noexcept {
    auto *box = static_cast<TaskBox *>(data);
    {
        std::lock_guard held(box->state->lock);
        box->stage = TaskBox::Stage::kRunning;
    }
    box->run(box, thread);
    return nullptr;
}

/// The pool's cleanup, when the pool goes before the ThreadPool: the thread pool has gone with
/// it (its workers ended), so the tasks it dropped are destroyed here.
inline kel_status_t pool_gone(void *data) noexcept {
    auto *state = static_cast<PoolState *>(data);
    state->tp = nullptr;
    state->drop_queued(0);
    return KEL_SUCCESS;
}

}  // namespace detail
/// \endcond

/// Owns a thread pool whose workers run the callables queued on it (see the top of this
/// header).
class ThreadPool {
  public:
    /// A thread pool in a child pool of pool running init_threads threads, at most max_threads.
    /// \param pool the parent of the thread pool's own pool
    /// \param init_threads threads started now (also the first idle_max)
    /// \param max_threads the most threads at once
    /// \return the owning handle; KEL_ENOMEM, or the failure to start a thread (those already
    ///         started run until pool goes)
    static Result<ThreadPool> create(PoolRef pool, std::size_t init_threads,
                                     std::size_t max_threads) noexcept {
        auto *state = new (std::nothrow) detail::PoolState;
        if (state == nullptr) return unexpected(KEL_ENOMEM);
        if (Status s = kel_thread_pool_create(&state->tp, init_threads, max_threads, pool.get());
            !s.ok()) {
            delete state;
            return unexpected(s);
        }
        state->pool = pool.get();
        kel_pool_cleanup_register(pool.get(), state, detail::pool_gone, kel_pool_cleanup_null);
        return ThreadPool(state);
    }

    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;
    /// Takes over o's thread pool; o is left empty.
    /// \param o the handle moved from
    ThreadPool(ThreadPool &&o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
    /// Closes this handle's thread pool (see close()), then takes over o's; o is left empty.
    /// \param o the handle moved from
    /// \return this handle
    ThreadPool &operator=(ThreadPool &&o) noexcept {
        if (this != &o) {
            reset();
            state_ = std::exchange(o.state_, nullptr);
        }
        return *this;
    }
    /// Closes the thread pool (see close()).
    ~ThreadPool() { reset(); }

    /// The C thread pool, for the C calls.
    /// \return null once closed, moved from or gone with its pool
    kel_thread_pool_t *get() const noexcept { return state_ ? state_->tp : nullptr; }
    /// \return whether the handle holds a live thread pool (get() not null)
    explicit operator bool() const noexcept { return get() != nullptr; }

    /// Destroys the thread pool now: queued tasks are dropped (and destroyed), running ones
    /// finish, and the call returns when every worker has ended. Not from one of its tasks.
    /// \return KEL_SUCCESS, also when there was nothing to close
    Status close() noexcept {
        kel_thread_pool_t *tp = get();
        if (tp == nullptr) return {};
        kel_pool_cleanup_kill(state_->pool, state_, detail::pool_gone);
        state_->tp = nullptr;
        Status s = kel_thread_pool_destroy(tp);
        state_->drop_queued(0);
        return s;
    }

    /// Queues task with priority (0 to 255, higher first): push() behind the queued tasks of
    /// equal priority, top() ahead of them; owner names who queued it, for cancel().
    /// \param task the callable, run once on a worker
    /// \param priority 0 to 255, higher first
    /// \param owner who queued it, for cancel()
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_ENOMEM when no task box could be had,
    ///         otherwise the C call's status (a failure to start a thread leaves the task
    ///         queued, to run when a thread is free)
    ///@{
    template <typename F>
    Status push(F &&task, kel_byte_t priority = 0, const void *owner = nullptr) noexcept {
        return submit(std::forward<F>(task), owner, [&](void *box) {
            return kel_thread_pool_push(state_->tp, detail::run_task, box, priority,
                                        const_cast<void *>(owner));
        });
    }
    template <typename F>
    Status top(F &&task, kel_byte_t priority = 0, const void *owner = nullptr) noexcept {
        return submit(std::forward<F>(task), owner, [&](void *box) {
            return kel_thread_pool_top(state_->tp, detail::run_task, box, priority,
                                       const_cast<void *>(owner));
        });
    }
    ///@}
    /// Runs task once delay has passed (ahead of every queued task once due).
    /// \param task the callable, run once on a worker
    /// \param delay from now; 0 or less: at once, ahead of every queued task
    /// \param owner who scheduled it, for cancel()
    /// \return as push()
    template <typename F>
    Status schedule(F &&task, Duration delay, const void *owner = nullptr) noexcept {
        return submit(std::forward<F>(task), owner, [&](void *box) {
            return kel_thread_pool_schedule(state_->tp, detail::run_task, box, to_interval(delay),
                                            const_cast<void *>(owner));
        });
    }

    /// Drops every queued and scheduled task of owner (destroying them unrun), then waits until
    /// no task of owner runs any more (from a task: not for itself).
    /// \param owner the owner given when the tasks were queued
    /// \return KEL_SUCCESS; KEL_EBADF once closed
    Status cancel(const void *owner) noexcept {
        if (get() == nullptr) return KEL_EBADF;
        unsigned long mark;
        {
            // Every box of owner queued now is in the thread pool's queue (see submit); once the
            // C call returns it is run and done, still running (a task in this same call), or
            // dropped: those still queued were dropped.
            std::lock_guard held(state_->lock);
            mark = ++state_->cancels;
            for (detail::TaskBox *box = state_->live.next; box != &state_->live; box = box->next) {
                if (box->owner == owner && box->stage == detail::TaskBox::Stage::kQueued)
                    box->cancel_mark = mark;
            }
        }
        Status s = kel_thread_pool_tasks_cancel(get(), const_cast<void *>(owner));
        state_->drop_queued(mark);
        return s;
    }

    /// The counters of kel_thread_pool.h, read without its lock (so a reading may be about to
    /// change), 0 once the thread pool is gone: queued tasks, scheduled tasks, threads, busy
    /// and idle threads, tasks run so far, most tasks queued and most threads at once, and
    /// threads that left after their idle wait.
    /// \return the count
    ///@{
    std::size_t tasks_count() const noexcept { return counter(kel_thread_pool_tasks_count); }
    std::size_t scheduled_tasks_count() const noexcept {
        return counter(kel_thread_pool_scheduled_tasks_count);
    }
    std::size_t threads_count() const noexcept { return counter(kel_thread_pool_threads_count); }
    std::size_t busy_count() const noexcept { return counter(kel_thread_pool_busy_count); }
    std::size_t idle_count() const noexcept { return counter(kel_thread_pool_idle_count); }
    std::size_t tasks_run_count() const noexcept {
        return counter(kel_thread_pool_tasks_run_count);
    }
    std::size_t tasks_high_count() const noexcept {
        return counter(kel_thread_pool_tasks_high_count);
    }
    std::size_t threads_high_count() const noexcept {
        return counter(kel_thread_pool_threads_high_count);
    }
    std::size_t threads_idle_timeout_count() const noexcept {
        return counter(kel_thread_pool_threads_idle_timeout_count);
    }
    ///@}

    // The settings of kel_thread_pool.h; once the thread pool is gone each reads 0 and each
    // setter does nothing and gives 0.

    /// The most idle threads kept.
    /// \return the figure
    std::size_t idle_max() const noexcept { return counter(kel_thread_pool_idle_max_get); }
    /// Sets the most idle threads kept, stopping the idle threads above n at once (waiting for
    /// them to end).
    /// \param n the figure
    /// \return how many threads were stopped
    std::size_t set_idle_max(std::size_t n) noexcept {
        return get() ? kel_thread_pool_idle_max_set(get(), n) : 0;
    }
    /// The most threads.
    /// \return the figure
    std::size_t thread_max() const noexcept { return counter(kel_thread_pool_thread_max_get); }
    /// Sets the most threads; lowering it below the number of threads stops the difference:
    /// idle ones at once (waiting for them), busy ones after their current task.
    /// \param n the figure; 0 only stores it
    /// \return how many threads are to stop (0 for a maximum of 0)
    std::size_t set_thread_max(std::size_t n) noexcept {
        return get() ? kel_thread_pool_thread_max_set(get(), n) : 0;
    }
    /// The queued tasks above which queueing starts a thread when none is idle.
    /// \return the figure
    std::size_t threshold() const noexcept { return counter(kel_thread_pool_threshold_get); }
    /// Sets the queued tasks above which queueing starts a thread when none is idle.
    /// \param n the figure
    /// \return the previous figure
    std::size_t set_threshold(std::size_t n) noexcept {
        return get() ? kel_thread_pool_threshold_set(get(), n) : 0;
    }
    /// How long a surplus idle thread waits for work before it leaves.
    /// \return the wait (0: it leaves at once; negative: no limit)
    Duration idle_wait() const noexcept {
        return Duration(get() ? kel_thread_pool_idle_wait_get(get()) : 0);
    }
    /// Sets how long a surplus idle thread waits for work before it leaves.
    /// \param d the wait (0: it leaves at once; negative: no limit)
    /// \return the previous wait
    Duration set_idle_wait(Duration d) noexcept {
        return Duration(get() ? kel_thread_pool_idle_wait_set(get(), to_interval(d)) : 0);
    }

    /// The owner of the task the calling worker runs (from inside a task, given its thread).
    /// \param thread the worker's thread, as a task taking a kel_thread_t * gets it
    /// \return the owner given when the task was queued; KEL_BADARG when thread runs no task
    ///         of a thread pool
    static Result<const void *> task_owner(kel_thread_t *thread) noexcept {
        void *owner = nullptr;
        if (Status s = kel_thread_pool_task_owner_get(thread, &owner); !s.ok())
            return unexpected(s);
        return static_cast<const void *>(owner);
    }

  private:
    explicit ThreadPool(detail::PoolState *state) noexcept : state_(state) {}

    void reset() noexcept {
        if (state_ == nullptr) return;
        (void)close();
        delete std::exchange(state_, nullptr);
    }

    template <typename F, typename Queue>
    Status submit(F &&task, const void *owner, Queue &&queue) noexcept {
        using Fn = std::decay_t<F>;
        static_assert(std::is_invocable_v<Fn &> || std::is_invocable_v<Fn &, kel_thread_t *>,
                      "a task is a callable taking nothing or its kel_thread_t *");
        static_assert(alignof(Fn) <= alignof(std::max_align_t), "over-aligned task");
        if (get() == nullptr) return KEL_EBADF;
        detail::TaskBox *box = state_->take(sizeof(Fn));
        if (box == nullptr) return KEL_ENOMEM;
        ::new (box->storage()) Fn(std::forward<F>(task));
        box->run = detail::Task<Fn>::run;
        box->destroy = detail::Task<Fn>::destroy;
        box->owner = owner;
        // Listed and queued under the lock, so a cancel that finds the box queued knows the
        // thread pool holds it. Whatever the status, the task may be queued (a thread that
        // could not be started leaves it so, with KEL_ENOMEM too): the box stays listed until
        // the task runs, a cancel drops it, or the thread pool goes.
        std::lock_guard held(state_->lock);
        state_->enlist(box);
        return queue(box);
    }
    std::size_t counter(kel_size_t (*f)(kel_thread_pool_t *)) const noexcept {
        return get() ? f(get()) : 0;
    }

    detail::PoolState *state_ = nullptr;
};

}  // namespace kel

#endif  // KEL_THREAD_POOL_HPP
