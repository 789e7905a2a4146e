// SPDX-License-Identifier: MIT
/** \file
 * Time for the C++ interface: instants are kel::Time, a std::chrono::sys_time in
 * microseconds, and spans kel::Duration, std::chrono::microseconds, so they mix with the
 * standard clocks and literals (10ms, 5s). A kel_time_t and a kel_interval_t are the counts
 * of those two.
 * Lifetimes: values only, nothing is kept. Threads: every call is reentrant. */
#ifndef KEL_TIME_HPP
#define KEL_TIME_HPP

#include <chrono>

#include "kel_errno.hpp"
#include "kel_time.h"

namespace kel {

/// A span of time, in microseconds (the count of a kel_interval_t).
using Duration = std::chrono::microseconds;
/// An instant, in microseconds since the epoch (the count of a kel_time_t).
using Time = std::chrono::sys_time<std::chrono::microseconds>;

/// \param t an instant of the C layer
/// \return it as a Time
constexpr Time from_kel_time(kel_time_t t) noexcept {
    return Time(Duration(t));
}
/// \param t an instant
/// \return it as a kel_time_t, for the C calls
constexpr kel_time_t to_kel_time(Time t) noexcept {
    return t.time_since_epoch().count();
}
/// \param d a span of time
/// \return it as a kel_interval_t, for the C calls
constexpr kel_interval_t to_interval(Duration d) noexcept {
    return d.count();
}

/// Now, from the system's real-time clock.
/// \return the instant
inline Time now() noexcept {
    return from_kel_time(kel_time_now());
}

/// Sleeps for at least d; signals do not cut it short.
/// \param d how long
inline void sleep_for(Duration d) noexcept {
    kel_sleep(d.count());
}

/// t broken down in UTC (tm_gmtoff 0).
/// \param t the instant
/// \return the parts, or KEL_EBADDATE for an instant the calendar cannot hold
inline Result<kel_time_parts_t> explode_gmt(Time t) noexcept {
    return detail::out_param<kel_time_parts_t>(kel_time_exp_gmt, to_kel_time(t));
}
/// t broken down in the process's local zone, with its offset in tm_gmtoff.
/// \param t the instant
/// \return the parts, or KEL_EBADDATE for an instant the calendar cannot hold
inline Result<kel_time_parts_t> explode_local(Time t) noexcept {
    return detail::out_param<kel_time_parts_t>(kel_time_exp_lt, to_kel_time(t));
}
/// t broken down for a zone offset east of UTC.
/// \param t the instant
/// \param offset the zone's offset east of UTC
/// \return the parts, or KEL_EBADDATE for an instant the calendar cannot hold
inline Result<kel_time_parts_t> explode(Time t, std::chrono::seconds offset) noexcept {
    return detail::out_param<kel_time_parts_t>(kel_time_exp_tz, to_kel_time(t),
                                               static_cast<kel_int32_t>(offset.count()));
}

/// The instant of a broken-down time read as UTC (implode_gmt: read in its own zone, less
/// tm_gmtoff). KEL_EBADDATE for a month outside 0-11 or a time too far out.
/// \param parts the broken-down time
/// \return the instant, or the status
inline Result<Time> implode(const kel_time_parts_t &parts) noexcept {
    return detail::out_param<kel_time_t>(kel_time_exp_get, &parts).transform(from_kel_time);
}
/// The instant of a broken-down time read in its own zone: as implode(), less tm_gmtoff
/// seconds.
/// \param parts the broken-down time
/// \return the instant, or KEL_EBADDATE as implode() gives it
inline Result<Time> implode_gmt(const kel_time_parts_t &parts) noexcept {
    return detail::out_param<kel_time_t>(kel_time_exp_gmt_get, &parts).transform(from_kel_time);
}

}  // namespace kel

#endif  // KEL_TIME_HPP
