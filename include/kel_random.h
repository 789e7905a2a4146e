// SPDX-License-Identifier: MIT
/* Random bytes from the kernel's random source. */
#ifndef KEL_RANDOM_H
#define KEL_RANDOM_H

#include "kel_types.h"
#include "kel_errno.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills buf with n bytes from the kernel's cryptographic random source (getrandom), waiting
 * for the source to be seeded. Thread-safe. */
KEL_EXPORT kel_status_t kel_generate_random_bytes(unsigned char *buf, kel_size_t n) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_RANDOM_H */
