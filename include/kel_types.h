// SPDX-License-Identifier: MIT
/** @file
 * @brief Base types of the kel runtime: the fixed widths every public header uses, the export
 * marker, and the time units.
 * @ingroup base_types
 */
#ifndef KEL_TYPES_H
#define KEL_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_types
 * Widths on this 64-bit target: ::kel_size_t is `size_t`, ::kel_off_t and the time types are
 * 64 bits, ::kel_status_t is an `int`.
 *
 * Threads: types and macros only; nothing here has state.
 * @{
 */

/** Everything the libraries export carries this marker; all else is hidden. */
#if defined(KEL_BUILDING) && defined(__GNUC__)
#define KEL_EXPORT __attribute__((visibility("default")))
#else
#define KEL_EXPORT
#endif

/** `noexcept` in C++: no exception ever leaves a call of the library. */
#if defined(__cplusplus)
#define KEL_NOEXCEPT noexcept
#else
#define KEL_NOEXCEPT
#endif

typedef size_t kel_size_t;        /**< Sizes and lengths. */
typedef ssize_t kel_ssize_t;      /**< Signed sizes; -1 often means "up to the terminator". */
typedef int64_t kel_off_t;        /**< File offsets, 64 bits. */
typedef int kel_status_t;         /**< A status: 0 (::KEL_SUCCESS) or an error code. */
typedef uint16_t kel_port_t;      /**< A TCP port. */
typedef int16_t kel_int16_t;      /**< Signed 16 bits. */
typedef uint16_t kel_uint16_t;    /**< Unsigned 16 bits. */
typedef int32_t kel_int32_t;      /**< Signed 32 bits. */
typedef uint32_t kel_uint32_t;    /**< Unsigned 32 bits. */
typedef int64_t kel_int64_t;      /**< Signed 64 bits. */
typedef uint64_t kel_uint64_t;    /**< Unsigned 64 bits. */
typedef unsigned char kel_byte_t; /**< A byte. */

/** Microseconds since 1970-01-01 00:00:00 UTC. */
typedef int64_t kel_time_t;
/** A span of time in microseconds. */
typedef int64_t kel_interval_t;

/** Microseconds in a second. */
#define KEL_USEC_PER_SEC INT64_C(1000000)
/** Whole seconds of the instant or span @p t. */
#define kel_time_sec(t) ((t) / KEL_USEC_PER_SEC)
/** The microseconds of @p t past its whole second. */
#define kel_time_usec(t) ((t) % KEL_USEC_PER_SEC)
/** The milliseconds of @p t past its whole second. */
#define kel_time_msec(t) (((t) / 1000) % 1000)
/** @p t in whole milliseconds. */
#define kel_time_as_msec(t) ((t) / 1000)
/** The time of @p sec seconds. */
#define kel_time_from_sec(sec) ((kel_time_t)(sec)*KEL_USEC_PER_SEC)
/** The time of @p msec milliseconds. */
#define kel_time_from_msec(msec) ((kel_time_t)(msec)*1000)
/** The time of @p sec seconds and @p usec microseconds. */
#define kel_time_make(sec, usec) ((kel_time_t)(sec)*KEL_USEC_PER_SEC + (kel_time_t)(usec))

/** Largest value of ::kel_size_t. */
#define KEL_SIZE_MAX SIZE_MAX

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_TYPES_H */
