// SPDX-License-Identifier: MIT
/** \file
 * The precompiled string matcher for the C++ interface: kel::Matcher prepares a pattern once
 * and finds it in many texts. The pattern is copied into the pool given, so it lives as long
 * as that pool (a non-owning handle). A matcher is read-only: any number of threads may search
 * with it at once.
 * Threads: compile() allocates in its pool, so it follows the pool's thread rule. */
#ifndef KEL_STRMATCH_HPP
#define KEL_STRMATCH_HPP

#include <cstddef>
#include <string_view>

#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_strmatch.h"

namespace kel {

/// A precompiled pattern in a pool (see the top of this header).
class Matcher {
  public:
    /// Whether a search tells upper from lower case.
    enum class Case {
        kSensitive,   ///< byte for byte
        kInsensitive  ///< folding case (the locale's tolower, byte by byte)
    };

    /// Precompiles pattern in pool; KEL_EINVAL for a pattern holding a NUL byte, KEL_ENOMEM
    /// without memory. The empty pattern matches at the start of every text.
    /// \param pool the pool the matcher lives in
    /// \param pattern the text to find
    /// \param c whether case matters
    /// \return the matcher, or the status
    static Result<Matcher> compile(PoolRef pool, std::string_view pattern,
                                   Case c = Case::kSensitive) noexcept {
        if (pattern.find('\0') != std::string_view::npos) return unexpected(KEL_EINVAL);
        const std::string_view kept = pool.copy(pattern);
        if (kept.data() == nullptr) return unexpected(KEL_ENOMEM);
        const kel_strmatch_pattern *p =
            kel_strmatch_precompile(pool.get(), kept.data(), c == Case::kSensitive ? 1 : 0);
        if (p == nullptr) return unexpected(KEL_ENOMEM);
        return Matcher(p);
    }
    /// A handle of a precompiled C pattern.
    /// \param p the pattern, which stays its pool's (not null)
    explicit Matcher(const kel_strmatch_pattern *p) noexcept : p_(p) {}
    /// \return the C pattern, for the C calls
    const kel_strmatch_pattern *get() const noexcept { return p_; }
    /// \return the text searched for
    std::string_view pattern() const noexcept { return std::string_view(p_->pattern, p_->length); }

    /// The offset of the first occurrence in text, or std::string_view::npos.
    /// \param text the text searched
    /// \return the offset, or std::string_view::npos when the pattern is not in text
    std::size_t find(std::string_view text) const noexcept {
        const char *data = detail::text_data(text);
        const char *hit = kel_strmatch(p_, data, text.size());
        return hit ? static_cast<std::size_t>(hit - data) : std::string_view::npos;
    }

  private:
    const kel_strmatch_pattern *p_;
};

}  // namespace kel

#endif  // KEL_STRMATCH_HPP
