// SPDX-License-Identifier: MIT
/* Base types of the kel runtime: the fixed widths every public header uses, the export
 * marker, and the time units. */
#ifndef KEL_TYPES_H
#define KEL_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything the libraries export carries this marker; all else is hidden. */
#if defined(KEL_BUILDING) && defined(__GNUC__)
#define KEL_EXPORT __attribute__((visibility("default")))
#else
#define KEL_EXPORT
#endif

#if defined(__cplusplus)
#define KEL_NOEXCEPT noexcept
#else
#define KEL_NOEXCEPT
#endif

typedef size_t kel_size_t;
typedef ssize_t kel_ssize_t;
typedef int64_t kel_off_t;
typedef int kel_status_t;
typedef uint16_t kel_port_t;
typedef int16_t kel_int16_t;
typedef uint16_t kel_uint16_t;
typedef int32_t kel_int32_t;
typedef uint32_t kel_uint32_t;
typedef int64_t kel_int64_t;
typedef uint64_t kel_uint64_t;
typedef unsigned char kel_byte_t;

/* Microseconds since 1970-01-01 00:00:00 UTC. */
typedef int64_t kel_time_t;
/* A span of time in microseconds. */
typedef int64_t kel_interval_t;

#define KEL_USEC_PER_SEC INT64_C(1000000)
#define kel_time_sec(t) ((t) / KEL_USEC_PER_SEC)
#define kel_time_usec(t) ((t) % KEL_USEC_PER_SEC)
#define kel_time_msec(t) (((t) / 1000) % 1000)
#define kel_time_as_msec(t) ((t) / 1000)
#define kel_time_from_sec(sec) ((kel_time_t)(sec)*KEL_USEC_PER_SEC)
#define kel_time_from_msec(msec) ((kel_time_t)(msec)*1000)
#define kel_time_make(sec, usec) ((kel_time_t)(sec)*KEL_USEC_PER_SEC + (kel_time_t)(usec))

/* Largest value of kel_size_t. */
#define KEL_SIZE_MAX SIZE_MAX

#ifdef __cplusplus
}
#endif

#endif /* KEL_TYPES_H */
