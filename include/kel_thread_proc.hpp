// SPDX-License-Identifier: MIT
/** \file
 * Threads for the C++ interface: kel::Thread runs a callable on a new thread and joins it when
 * destroyed (or by join()), as std::jthread does; detach() lets it run on. The thread record
 * belongs to the pool given; when that pool goes first it detaches the thread (kel_thread_proc.h)
 * and the handle then holds nothing (see kel_pools.hpp).
 *
 * The callable is moved to the heap for the thread's life and destroyed on the thread when it
 * returns. It takes no arguments, or the kel_thread_t * of its own thread. Threads: join and
 * detach from any one thread. */
#ifndef KEL_THREAD_PROC_HPP
#define KEL_THREAD_PROC_HPP

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "kel_pools.hpp"
#include "kel_thread_proc.h"

namespace kel {

/// \cond
namespace detail {

/// Calls f with the thread when it takes one, else with nothing.
template <typename F>
decltype(auto) call_on_thread(F &f, kel_thread_t *thread) {
    if constexpr (std::is_invocable_v<F &, kel_thread_t *>) {
        return f(thread);
    } else {
        return f();
    }
}

}  // namespace detail
/// \endcond

/// Owns a joinable thread running a callable (see the top of this header).
class Thread : public detail::Closable<Thread, kel_thread_t> {
  public:
    /// Starts a thread running f, its record in pool.
    /// \param pool the pool that owns the thread record (its owner makes this call)
    /// \param f the callable, moved to the heap and destroyed on the thread when it returns
    /// \return the owning handle; KEL_ENOMEM, or the system's status when no thread can be
    ///         started
    template <typename F>
    static Result<Thread> start(PoolRef pool, F &&f) noexcept {
        using Fn = std::decay_t<F>;
        static_assert(std::is_invocable_v<Fn &> || std::is_invocable_v<Fn &, kel_thread_t *>,
                      "a thread runs a callable taking nothing or its kel_thread_t *");
        Fn *box = new (std::nothrow) Fn(std::forward<F>(f));
        if (box == nullptr) return unexpected(KEL_ENOMEM);
        kel_thread_t *t = nullptr;
        if (Status s = kel_thread_create(&t, nullptr, run<Fn>, box, pool.get()); !s.ok()) {
            delete box;
            return unexpected(s);
        }
        return own(t, pool.get());
    }
    Thread() noexcept = default;

    /// Waits for the thread to end; the handle then holds nothing.
    /// \return the thread's exit status (kel_thread_exit()'s, or KEL_SUCCESS when it returned);
    ///         KEL_EINVAL when the handle holds no thread, KEL_EDEADLK from the thread itself
    Result<Status> join() noexcept {
        kel_thread_t *t = release();
        if (t == nullptr) return unexpected(KEL_EINVAL);
        kel_status_t rv = KEL_SUCCESS;
        if (Status s = kel_thread_join(&rv, t); !s.ok()) return unexpected(s);
        return Status(rv);
    }
    /// Lets the thread end on its own; the handle holds nothing.
    /// \return KEL_SUCCESS; KEL_EINVAL when the handle holds no thread
    Status detach() noexcept {
        kel_thread_t *t = release();
        return t ? kel_thread_detach(t) : Status(KEL_EINVAL);
    }
    /// \return the thread's own pool (it belongs to the thread); null once it ended or the
    ///         handle holds no thread
    kel_pool_t *thread_pool() const noexcept {
        return get() ? kel_thread_pool_get(get()) : nullptr;
    }

  private:
    friend Closable;
    static Status close_object(kel_thread_t *t, const detail::Tie &) noexcept {
        return kel_thread_join(nullptr, t);
    }
    template <typename Fn>
    static void *run(kel_thread_t *thread, void *data) noexcept {
        std::unique_ptr<Fn> f(static_cast<Fn *>(data));
        detail::call_on_thread(*f, thread);
        return nullptr;
    }
};

}  // namespace kel

#endif  // KEL_THREAD_PROC_HPP
