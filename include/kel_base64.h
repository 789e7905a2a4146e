// SPDX-License-Identifier: MIT
/** @file
 * @brief Base64 with the standard alphabet, into buffers the caller sizes.
 * @ingroup base64
 */
#ifndef KEL_BASE64_H
#define KEL_BASE64_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base64
 * The standard alphabet "A-Z a-z 0-9 + /" with "=" padding, into buffers the caller sizes
 * with the two length functions. Lines are never wrapped.
 *
 * Decoding is lenient: it takes the characters up to the first one outside the alphabet (a pad
 * character, white space, a line break, NUL, any other byte) and decodes those; there is no
 * error result. So "QUJD=REVG" decodes to "ABC" only.
 *
 * Sizes: every length is an int. An input whose encoded or decoded size (terminating NUL
 * included) would not fit an int is refused: the length functions and the coders then return
 * KEL_BASE64_TOO_LONG (a negative value) and the coders write nothing at all, so no caller can
 * be made to overflow the buffer it sized. A negative input length is refused the same way.
 *
 * Threads: every function is reentrant and may be called from any thread at once; the tables
 * are constant, and the buffers belong to the caller.
 * @{
 */

/** Result of the length functions and the coders for an input they refuse. */
#define KEL_BASE64_TOO_LONG (-1)
/** The longest input, in bytes, that the encoders accept: its encoding plus the NUL is then
 * INT_MAX - 2 bytes. */
#define KEL_BASE64_ENCODE_MAX 1610612733
/** The most leading alphabet characters the decoders accept: kel_base64_decode_len() is then
 * INT_MAX. (More than INT_MAX characters, so only a text longer than 2 GiB is refused.) */
#define KEL_BASE64_DECODE_MAX 2863311528u

/** The buffer size an encoding needs, terminating NUL included: ((len + 2) / 3) * 4 + 1.
 * @param len Bytes to encode.
 * @return The size, or ::KEL_BASE64_TOO_LONG when len is negative or larger than
 *         ::KEL_BASE64_ENCODE_MAX. */
KEL_EXPORT int kel_base64_encode_len(int len) KEL_NOEXCEPT;

/** Encodes bytes, with a terminating NUL.
 * @param encoded Receives the text; holds at least kel_base64_encode_len(len) bytes.
 * @param string  The bytes.
 * @param len     How many.
 * @return The number of bytes written, NUL included (the value of kel_base64_encode_len(len)),
 *         or ::KEL_BASE64_TOO_LONG with nothing written. */
KEL_EXPORT int kel_base64_encode_binary(char *encoded, const unsigned char *string,
                                        int len) KEL_NOEXCEPT;
/** As kel_base64_encode_binary(), for character data (bytes taken as unsigned).
 * @param encoded Receives the text; holds at least kel_base64_encode_len(len) bytes.
 * @param string  The characters.
 * @param len     How many.
 * @return As kel_base64_encode_binary(). */
KEL_EXPORT int kel_base64_encode(char *encoded, const char *string, int len) KEL_NOEXCEPT;

/** An upper bound of the decoded size of a text plus one byte for a terminator: with n the
 * number of leading alphabet characters, ((n + 3) / 4) * 3 + 1.
 * @param bufcoded The NUL-terminated text.
 * @return The size, or ::KEL_BASE64_TOO_LONG when n is larger than ::KEL_BASE64_DECODE_MAX. */
KEL_EXPORT int kel_base64_decode_len(const char *bufcoded) KEL_NOEXCEPT;

/** Decodes the leading alphabet characters of a text. Writes no terminator.
 * @param bufplain Receives the bytes; holds at least kel_base64_decode_len(bufcoded) - 1.
 * @param bufcoded The text.
 * @return The number of bytes written (3 per group of four characters, and 0, 1 or 2 for a
 *         last group of 1, 2 or 3), or ::KEL_BASE64_TOO_LONG, with nothing written, when the
 *         length function refuses the text. */
KEL_EXPORT int kel_base64_decode_binary(unsigned char *bufplain, const char *bufcoded) KEL_NOEXCEPT;
/** As kel_base64_decode_binary(), then writes a NUL behind the decoded bytes.
 * @param bufplain Receives the text; holds at least kel_base64_decode_len(bufcoded) bytes.
 * @param bufcoded The Base64 text.
 * @return The decoded length without the NUL, or ::KEL_BASE64_TOO_LONG. */
KEL_EXPORT int kel_base64_decode(char *bufplain, const char *bufcoded) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_BASE64_H */
