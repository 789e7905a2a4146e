// SPDX-License-Identifier: MIT
/** \file
 * Errors as values for the C++ interface: kel::Status, one status code of the C layer, and
 * kel::Result<T>, a T or the Status that stopped it, in the shape of std::expected.
 *
 * Nothing in the C++ interface throws: it builds and works with -fno-exceptions -fno-rtti.
 * Calls that can fail return a Status or a Result; both are [[nodiscard]].
 *
 *     kel::Result<kel::File> f = kel::File::open(pool, "data.txt", KEL_FOPEN_READ);
 *     if (!f) return f.error();          // or f.error().message() for the text
 *     f->read(buffer);
 *
 * Result<T> has has_value(), value(), error(), operator*, operator-> and value_or() as
 * std::expected has, so code can move to the standard type later without rewrites. One
 * difference: value() on a Result that holds an error cannot throw, so it ends the program
 * (std::abort); test has_value() first, or use operator* where the value is known to be
 * there.
 * Lifetimes: Status and Result are values; a Result holding a handle follows that handle's
 * rule. Threads: values, safe to use from any thread. */
#ifndef KEL_ERRNO_HPP
#define KEL_ERRNO_HPP

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "kel_errno.h"

namespace kel {

/// One status of the C layer: KEL_SUCCESS (0), a system error number or one of the KEL_ codes.
class [[nodiscard]] Status {
  public:
    constexpr Status() noexcept = default;
    /// Every C status converts, so a wrapper can return what the C call returned.
    /// \param code the C status held (KEL_SUCCESS for success)
    constexpr Status(kel_status_t code) noexcept : code_(code) {}  // NOLINT: implicit on purpose

    /// The C status.
    /// \return the kel_status_t held, for the C calls and for comparing
    constexpr kel_status_t code() const noexcept { return code_; }
    /// Whether it is KEL_SUCCESS.
    /// \return true for KEL_SUCCESS, false for every failure
    constexpr bool ok() const noexcept { return code_ == KEL_SUCCESS; }

    /// The text of the status (kel_strerror: the runtime's text for its codes, the system's for
    /// errno values, "unknown status N" otherwise).
    /// \return the text, a copy the caller owns
    std::string message() const {
        char buf[kMessageSize];
        return kel_strerror(code_, buf, sizeof buf);
    }

    /// Two statuses are equal when their codes are (a kel_status_t converts).
    friend constexpr bool operator==(Status, Status) noexcept = default;

  private:
    /// Longer texts are cut; no text of the runtime or the system comes near it.
    static constexpr std::size_t kMessageSize = 256;
    kel_status_t code_ = KEL_SUCCESS;
};

/// The error side of a Result, as std::unexpected is for std::expected.
class Unexpected {
  public:
    /// The failure s.
    /// \param s the status of the failure
    constexpr explicit Unexpected(Status s) noexcept : status_(s) {}
    /// The failure held.
    /// \return the status given when it was made
    constexpr Status status() const noexcept { return status_; }

  private:
    Status status_;
};

/// Wraps a failed status for returning as a Result.
/// \param s the status of the failure (a Result made of KEL_SUCCESS holds KEL_EFAILED)
/// \return the error side, which converts to any Result<T>
constexpr Unexpected unexpected(Status s) noexcept {
    return Unexpected(s);
}

/// \cond
namespace detail {

/// What Result::value() does when there is no value: no exception can be thrown.
[[noreturn]] inline void bad_result_access() noexcept {
    std::abort();
}

}  // namespace detail
/// \endcond

/// A T, or the Status that stopped the call from making one. The error is never KEL_SUCCESS:
/// a Result made from an unexpected success holds KEL_EFAILED instead, so a failure can never
/// read as success.
///
/// Besides the constructors listed, a Result<T> is made from any value T is constructible
/// from, holding that value (implicitly where the value converts to T, else explicitly), as
/// std::expected's converting constructor does.
template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T>, "kel::Result holds values; use a pointer");

  public:
    using value_type = T;       ///< the value's type
    using error_type = Status;  ///< the error's type

    /// A value-initialised T, as std::expected's default constructor gives.
    constexpr Result() noexcept(
        std::is_nothrow_default_constructible_v<T>) requires std::is_default_constructible_v<T>
        : has_(true) {
        std::construct_at(&value_);
    }
    // A Result holding a T made from v (see the class's description); its conditional
    // explicit is beyond the documentation's parser, so it is left out of the reference.
    /// \cond
    template <typename U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>,
                             Unexpected>) constexpr explicit(!std::is_convertible_v<U &&, T>)
        Result(U &&v) noexcept(std::is_nothrow_constructible_v<T, U &&>)
        : has_(true) {
        std::construct_at(&value_, std::forward<U>(v));
    }
    /// \endcond
    /// A Result holding the failure of e.
    /// \param e the failure (KEL_EFAILED when e holds KEL_SUCCESS)
    constexpr Result(Unexpected e) noexcept  // NOLINT: implicit, as std::expected's
        : error_(e.status().ok() ? Status(KEL_EFAILED) : e.status()), has_(false) {}

    /// Copies and moves, of the value or the error.
    /// \param o the Result copied or moved from (a moved-from value stays as T leaves it)
    ///@{
    constexpr Result(const Result &o) noexcept(
        std::is_nothrow_copy_constructible_v<T>) requires std::is_copy_constructible_v<T>
        : has_(o.has_) {
        if (has_) {
            std::construct_at(&value_, o.value_);
        } else {
            std::construct_at(&error_, o.error_);
        }
    }
    constexpr Result(Result &&o) noexcept(
        std::is_nothrow_move_constructible_v<T>) requires std::is_move_constructible_v<T>
        : has_(o.has_) {
        if (has_) {
            std::construct_at(&value_, std::move(o.value_));
        } else {
            std::construct_at(&error_, o.error_);
        }
    }
    ///@}
    /// Copy and move assignment, of the value or the error.
    /// \param o the Result copied or moved from (a moved-from value stays as T leaves it)
    /// \return this Result
    ///@{
    constexpr Result &operator=(const Result &o) noexcept(
        std::is_nothrow_copy_constructible_v<T>) requires std::is_copy_constructible_v<T> {
        if (this != &o) assign(o);
        return *this;
    }
    constexpr Result &operator=(Result &&o) noexcept(
        std::is_nothrow_move_constructible_v<T>) requires std::is_move_constructible_v<T> {
        if (this != &o) assign(std::move(o));
        return *this;
    }
    ///@}
    constexpr ~Result() {
        if (has_) std::destroy_at(&value_);
    }

    /// Whether it holds a value (else an error).
    /// \return true when it holds a value, false when it holds an error
    ///@{
    constexpr bool has_value() const noexcept { return has_; }
    constexpr explicit operator bool() const noexcept { return has_; }
    ///@}

    /// The value; ends the program when there is none (see the top of this header).
    /// \return the value held (moved out of an rvalue Result)
    ///@{
    constexpr T &value() &noexcept {
        if (!has_) detail::bad_result_access();
        return value_;
    }
    constexpr const T &value() const &noexcept {
        if (!has_) detail::bad_result_access();
        return value_;
    }
    constexpr T &&value() &&noexcept {
        if (!has_) detail::bad_result_access();
        return std::move(value_);
    }
    ///@}
    /// The error; KEL_SUCCESS when there is a value.
    /// \return the status that stopped the call, never KEL_SUCCESS when there is no value
    constexpr Status error() const noexcept { return has_ ? Status() : error_; }

    /// Unchecked access, as std::expected's: only where has_value().
    /// \return the value held (*), or its address (->)
    ///@{
    constexpr T &operator*() &noexcept { return value_; }
    constexpr const T &operator*() const &noexcept { return value_; }
    constexpr T &&operator*() &&noexcept { return std::move(value_); }
    constexpr T *operator->() noexcept { return std::addressof(value_); }
    constexpr const T *operator->() const noexcept { return std::addressof(value_); }
    ///@}

    /// The value, or other when there is none.
    /// \tparam U the type of other, which converts to T
    /// \param other what to give when there is no value
    /// \return a copy of the value (moved out of an rvalue Result), or other as a T
    ///@{
    template <typename U = std::remove_cv_t<T>>
    constexpr T value_or(U &&other) const & {
        return has_ ? value_ : static_cast<T>(std::forward<U>(other));
    }
    template <typename U = std::remove_cv_t<T>>
    constexpr T value_or(U &&other) && {
        return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(other));
    }
    ///@}

    /// f(value) as a Result, or this error (std::expected::transform).
    /// \tparam F a callable taking the value
    /// \param f what makes the new value from the value; not called when there is an error
    /// \return a Result of f's result type: f(value), or this error
    ///@{
    template <typename F>
    constexpr auto transform(F &&f) const & {
        using U = std::remove_cvref_t<std::invoke_result_t<F, const T &>>;
        if (!has_) return Result<U>(Unexpected(error_));
        return Result<U>(std::forward<F>(f)(value_));
    }
    template <typename F>
    constexpr auto transform(F &&f) && {
        using U = std::remove_cvref_t<std::invoke_result_t<F, T &&>>;
        if (!has_) return Result<U>(Unexpected(error_));
        return Result<U>(std::forward<F>(f)(std::move(value_)));
    }
    ///@}

  private:
    template <typename R>
    constexpr void assign(R &&o) {
        if (has_) std::destroy_at(&value_);
        has_ = o.has_;
        if (has_) {
            std::construct_at(&value_, std::forward<R>(o).value_);
        } else {
            std::construct_at(&error_, o.error_);
        }
    }

    union {
        T value_;
        Status error_;
    };
    bool has_;
};

/// \cond
namespace detail {

/// The C shape "status f(&out, args...)" as a Result: out, or the status when it failed.
template <typename T, typename F, typename... Args>
Result<T> out_param(F f, Args &&...args) noexcept {
    T out{};
    if (Status s = f(&out, std::forward<Args>(args)...); !s.ok()) return unexpected(s);
    return Result<T>(std::move(out));
}

}  // namespace detail
/// \endcond

}  // namespace kel

#endif  // KEL_ERRNO_HPP
