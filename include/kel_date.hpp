// SPDX-License-Identifier: MIT
/** \file
 * HTTP and mail dates for the C++ interface, parsed into kel::Time. A text that is no valid
 * date gives KEL_EINVAL (the C layer's KEL_DATE_BAD, the epoch itself, never comes out as a
 * time). Reentrant; texts of usual length are copied on the stack, nothing is allocated.
 * Lifetimes: values only, nothing is kept. Threads: every call is reentrant. */
#ifndef KEL_DATE_HPP
#define KEL_DATE_HPP

#include <string_view>

#include "kel_date.h"
#include "kel_strings.hpp"
#include "kel_time.hpp"

namespace kel {

/// \cond
namespace detail {

/// Dates are short: this holds every form with room to spare.
constexpr std::size_t kDateText = 128;

inline Result<Time> date_of(kel_time_t (*parse)(const char *), std::string_view text) noexcept {
    CText<kDateText> c(text);
    if (!c) return unexpected(c.failure());
    const kel_time_t t = parse(c.c_str());
    if (t == KEL_DATE_BAD) return unexpected(KEL_EINVAL);
    return from_kel_time(t);
}

}  // namespace detail
/// \endcond

/// "Sun, 06 Nov 1994 08:49:37 GMT" and the two other forms HTTP allows, read as UTC.
/// \param text the date
/// \return its instant, or KEL_EINVAL
inline Result<Time> parse_http_date(std::string_view text) noexcept {
    return detail::date_of(kel_date_parse_http, text);
}
/// Those and the forms of mail headers, with a numeric zone offset applied.
/// \param text the date
/// \return its instant, or KEL_EINVAL
inline Result<Time> parse_rfc_date(std::string_view text) noexcept {
    return detail::date_of(kel_date_parse_rfc, text);
}
/// Whether data matches mask position by position (the mask characters of kel_date.h).
/// \param data the text
/// \param mask the mask
/// \return true when it matches; false, also for a text holding a NUL byte
inline bool date_checkmask(std::string_view data, std::string_view mask) noexcept {
    detail::CText<detail::kDateText> d(data);
    detail::CText<detail::kDateText> m(mask);
    return d && m && kel_date_checkmask(d.c_str(), m.c_str()) != 0;
}

}  // namespace kel

#endif  // KEL_DATE_HPP
