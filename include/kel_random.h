// SPDX-License-Identifier: MIT
/** @file
 * @brief Random bytes from the kernel's random source.
 * @ingroup base_random
 */
#ifndef KEL_RANDOM_H
#define KEL_RANDOM_H

#include "kel_types.h"
#include "kel_errno.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_random
 * Threads: kel_generate_random_bytes() may be called from any thread at once.
 * @{
 */

/** Fills a buffer from the kernel's cryptographic random source (getrandom), waiting for the
 * source to be seeded.
 * @param buf Receives the bytes.
 * @param n   How many.
 * @return ::KEL_SUCCESS, or the errno of the failed getrandom. */
KEL_EXPORT kel_status_t kel_generate_random_bytes(unsigned char *buf, kel_size_t n) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_RANDOM_H */
