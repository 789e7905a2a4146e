// SPDX-License-Identifier: MIT
/** @file
 * @brief Time-based UUIDs (the version 1 layout of RFC 4122), and their text form.
 * @ingroup uuid
 */
#ifndef KEL_UUID_H
#define KEL_UUID_H

#include "kel_errno.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup uuid
 * Time-based universally unique identifiers with a random multicast node identifier, and their
 * 36-character text form.
 *
 * Threads: the generator state (node identifier, clock sequence, last clock reading) is
 * process-wide and set up by the first kel_uuid_get(); calls from several threads are
 * serialised, so identifiers stay unique and their timestamps increase across all threads of
 * the process. Formatting and parsing are reentrant.
 * @{
 */

/** Characters in the text form, without the terminator. */
#define KEL_UUID_TEXT_LENGTH 36

/** An identifier. */
typedef struct kel_uuid_t {
    unsigned char data[16]; /**< in the order of RFC 4122 (timestamp, version, clock sequence
                                 with the variant bits, node identifier) */
} kel_uuid_t;

/** Makes a new identifier: its timestamp, 100-nanosecond intervals since 1582-10-15, is above
 * that of every identifier made before in this process, also within one clock tick or when the
 * clock is set back. Cannot fail. Thread-safe.
 * @param uuid Receives the identifier. */
KEL_EXPORT void kel_uuid_get(kel_uuid_t *uuid) KEL_NOEXCEPT;

/** Writes the text form of an identifier and a terminator: 32 lower-case hexadecimal digits
 * in groups of 8, 4, 4, 4 and 12 joined by hyphens.
 * @param buffer Receives the text; holds at least ::KEL_UUID_TEXT_LENGTH + 1 bytes.
 * @param uuid   The identifier. */
KEL_EXPORT void kel_uuid_format(char *buffer, const kel_uuid_t *uuid) KEL_NOEXCEPT;

/** Reads the text form, digits in either case. The text must be exactly
 * ::KEL_UUID_TEXT_LENGTH characters: hexadecimal digits, with a hyphen (or a digit, which is
 * ignored) at positions 8, 13, 18 and 23. Reading stops at the first wrong character, so a
 * short text is never read past its terminator.
 * @param uuid     Receives the identifier.
 * @param uuid_str The text.
 * @retval KEL_SUCCESS
 * @retval KEL_BADARG a wrong text; *uuid is untouched. */
KEL_EXPORT kel_status_t kel_uuid_parse(kel_uuid_t *uuid, const char *uuid_str) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_UUID_H */
