// SPDX-License-Identifier: MIT
/** @file
 * @brief 32-bit atomic operations with sequentially consistent ordering.
 * @ingroup base_atomic
 */
#ifndef KEL_ATOMIC_H
#define KEL_ATOMIC_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_atomic
 * Threads: the word must be aligned and may be shared by threads and by processes mapping the
 * same memory; every call may run on it from any of them at once.
 * @{
 */

/** Adds 1.
 * @param mem The word.
 * @return The value before. */
KEL_EXPORT kel_uint32_t kel_atomic_inc32(volatile kel_uint32_t *mem) KEL_NOEXCEPT;
/** Subtracts 1.
 * @param mem The word.
 * @return Zero when the new value is 0, nonzero otherwise. */
KEL_EXPORT int kel_atomic_dec32(volatile kel_uint32_t *mem) KEL_NOEXCEPT;
/** Stores a value.
 * @param mem The word.
 * @param val The value. */
KEL_EXPORT void kel_atomic_set32(volatile kel_uint32_t *mem, kel_uint32_t val) KEL_NOEXCEPT;
/** Loads the value.
 * @param mem The word.
 * @return Its value. */
KEL_EXPORT kel_uint32_t kel_atomic_read32(volatile kel_uint32_t *mem) KEL_NOEXCEPT;
/** Adds a value.
 * @param mem The word.
 * @param val What to add.
 * @return The value before. */
KEL_EXPORT kel_uint32_t kel_atomic_add32(volatile kel_uint32_t *mem, kel_uint32_t val) KEL_NOEXCEPT;
/** Stores a value when the word holds an expected one.
 * @param mem  The word.
 * @param with The value stored.
 * @param cmp  The value expected.
 * @return The value the word held before (cmp when with was stored). */
KEL_EXPORT kel_uint32_t kel_atomic_cas32(volatile kel_uint32_t *mem, kel_uint32_t with,
                                         kel_uint32_t cmp) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_ATOMIC_H */
