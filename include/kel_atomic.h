// SPDX-License-Identifier: MIT
/* 32-bit atomic operations with sequentially consistent ordering. The word must be aligned and
 * may be shared by threads and by processes mapping the same memory. */
#ifndef KEL_ATOMIC_H
#define KEL_ATOMIC_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds 1 and returns the value before. */
KEL_EXPORT kel_uint32_t kel_atomic_inc32(volatile kel_uint32_t *mem) KEL_NOEXCEPT;
/* Subtracts 1 and returns zero when the new value is 0, nonzero otherwise. */
KEL_EXPORT int kel_atomic_dec32(volatile kel_uint32_t *mem) KEL_NOEXCEPT;
KEL_EXPORT void kel_atomic_set32(volatile kel_uint32_t *mem, kel_uint32_t val) KEL_NOEXCEPT;
KEL_EXPORT kel_uint32_t kel_atomic_read32(volatile kel_uint32_t *mem) KEL_NOEXCEPT;
/* Adds val and returns the value before. */
KEL_EXPORT kel_uint32_t kel_atomic_add32(volatile kel_uint32_t *mem, kel_uint32_t val) KEL_NOEXCEPT;
/* Stores with when *mem equals cmp; returns the value *mem held before. */
KEL_EXPORT kel_uint32_t kel_atomic_cas32(volatile kel_uint32_t *mem, kel_uint32_t with,
                                         kel_uint32_t cmp) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_ATOMIC_H */
