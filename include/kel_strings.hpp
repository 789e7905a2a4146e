// SPDX-License-Identifier: MIT
/** \file
 * Text in pools for the C++ interface: copies, concatenation and formatting that hand out
 * std::string_view into pool memory (terminated, so .data() may go to C calls), and the
 * terminated copies the wrappers make of std::string_view arguments for the C layer.
 *
 * Lifetime: every view handed out here points into the pool given, and lives as long as it.
 * Threads: a pool belongs to one thread at a time, and so do the calls that allocate in it. */
#ifndef KEL_STRINGS_HPP
#define KEL_STRINGS_HPP

#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <string_view>

#include "kel_pools.hpp"
#include "kel_strings.h"

namespace kel {

/// A terminated copy of s in pool (a view with null data when memory ran out).
/// \param pool the pool the copy lives in
/// \param s the text, which may hold NUL bytes
/// \return a view of the copy, terminated after s.size() bytes
inline std::string_view copy(PoolRef pool, std::string_view s) noexcept {
    return pool.copy(s);
}

/// The pieces one after the other, terminated, in pool (null data when memory ran out).
/// \param pool the pool the text lives in
/// \param parts the pieces, in order
/// \return a view of the joined text, terminated
inline std::string_view concat(PoolRef pool,
                               std::initializer_list<std::string_view> parts) noexcept {
    std::size_t size = 0;
    for (std::string_view p : parts) size += p.size();
    char *out = static_cast<char *>(kel_palloc(pool.get(), size + 1));
    if (out == nullptr) return {};
    char *at = out;
    for (std::string_view p : parts) {
        if (!p.empty()) std::memcpy(at, p.data(), p.size());
        at += p.size();
    }
    *at = '\0';
    return std::string_view(out, size);
}

/// Formatted text in pool with the conversions of kel_vformatter ("%pm" prints a status); a
/// view with null data when memory ran out or the formatter failed.
/// \param pool the pool the text lives in
/// \param fmt the format, terminated text
/// \return a view of the text, terminated
inline std::string_view format(PoolRef pool, const char *fmt, ...) noexcept
    __attribute__((format(printf, 2, 3)));
inline std::string_view format(PoolRef pool, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    const char *s = kel_pvsprintf(pool.get(), fmt, ap);
    va_end(ap);
    return s ? std::string_view(s) : std::string_view();
}

/// The bytes of a text, without copying.
/// \param s the text
/// \return its bytes, valid as long as s's
inline std::span<const std::byte> bytes_of(std::string_view s) noexcept {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}
/// The text of bytes, without copying.
/// \param b the bytes
/// \return them as a text, valid as long as b's
inline std::string_view text_of(std::span<const std::byte> b) noexcept {
    return std::string_view(reinterpret_cast<const char *>(b.data()), b.size());
}

/// \cond
namespace detail {

/// A terminated copy of a std::string_view for a C call that takes const char *: on the stack
/// when it is short, else on the heap. c_str() is null when the text holds a NUL byte (the C
/// call would see only the part before it) or memory ran out; callers refuse such text with
/// KEL_EINVAL (or KEL_ENOMEM, see failure()).
template <std::size_t kStack = 256>
class CText {
  public:
    explicit CText(std::string_view s) noexcept {
        if (s.find('\0') != std::string_view::npos) {
            failure_ = KEL_EINVAL;
            return;
        }
        char *dst = stack_;
        if (s.size() >= kStack) {
            heap_ = new (std::nothrow) char[s.size() + 1];
            if (heap_ == nullptr) {
                failure_ = KEL_ENOMEM;
                return;
            }
            dst = heap_;
        }
        if (!s.empty()) std::memcpy(dst, s.data(), s.size());
        dst[s.size()] = '\0';
        c_ = dst;
    }
    CText(const CText &) = delete;
    CText &operator=(const CText &) = delete;
    ~CText() { delete[] heap_; }

    const char *c_str() const noexcept { return c_; }
    explicit operator bool() const noexcept { return c_ != nullptr; }
    /// Why c_str() is null: KEL_EINVAL or KEL_ENOMEM.
    Status failure() const noexcept { return failure_; }

  protected:
    char *buffer() noexcept { return c_ == stack_ ? stack_ : heap_; }

  private:
    char stack_[kStack];
    char *heap_ = nullptr;
    const char *c_ = nullptr;
    Status failure_;
};

/// A terminated copy of s in pool for a C call that keeps the pointer; null data when s holds
/// a NUL byte or memory ran out.
inline const char *pool_text(PoolRef pool, std::string_view s) noexcept {
    if (s.find('\0') != std::string_view::npos) return nullptr;
    return kel_pstrmemdup(pool.get(), kel::detail::text_data(s), s.size());
}

/// A view of a C text that may be null (as an empty view).
inline std::string_view view(const char *s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

}  // namespace detail
/// \endcond

}  // namespace kel

#endif  // KEL_STRINGS_HPP
