// SPDX-License-Identifier: MIT
/** @file
 * @brief Character-set translation: a translator converts bytes from one character set to
 * another.
 * @ingroup xlate
 */
#ifndef KEL_XLATE_H
#define KEL_XLATE_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup xlate
 * A translator is opened for a pair of names and goes through the platform's iconv, except
 * that at opening time it finds out whether the conversion maps every byte to exactly one byte;
 * if so it keeps a 256-entry table, converts by table lookup without iconv, and can convert
 * single bytes (kel_xlate_conv_byte). A translator between two equal names is an identity
 * table.
 *
 * Lifetime: a translator lives in the pool it was opened in until kel_xlate_close or until
 * that pool is cleared or destroyed, whichever comes first; both run the same cleanup, once.
 *
 * Threads: nothing is locked. A translator in iconv mode carries iconv's conversion state and
 * belongs to one thread at a time; one in table mode is only read after opening, and may be
 * used from several threads at once.
 * @{
 */

/** A translator (opaque). */
typedef struct kel_xlate_t kel_xlate_t;

/* Special character-set names, accepted wherever kel_xlate_open takes a name. */
/** The system's default encoding, kel_os_default_encoding(). */
#define KEL_CHARSET_DEFAULT ((const char *)0)
/** The encoding of the current locale, kel_os_locale_encoding(). */
#define KEL_CHARSET_LOCALE ((const char *)1)

/** Opens a translator. Any name but the two special ones is handed to iconv unchanged; names
 * are compared byte for byte, so only exactly equal names give the identity table without
 * asking iconv.
 * @param convset  Receives the translator; null on failure, with nothing left registered on
 *                 the pool.
 * @param topage   The target character set.
 * @param frompage The source character set.
 * @param pool     The pool that owns the translator.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM
 * @return Otherwise the errno value of a failing iconv_open (::KEL_EINVAL when it sets none),
 *         for instance for a name the platform does not know. */
KEL_EXPORT kel_status_t kel_xlate_open(kel_xlate_t **convset, const char *topage,
                                       const char *frompage, kel_pool_t *pool) KEL_NOEXCEPT;

/** Tells whether a translator converts by table (single-byte or identity).
 * @param convset The translator.
 * @param onoff   Receives 1 for a table, else 0.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_xlate_sb_get(kel_xlate_t *convset, int *onoff) KEL_NOEXCEPT;

/** Converts as much of the input as fits into the output; the caller works out from the two
 * counts how far the conversion got.
 * @param convset       The translator.
 * @param inbuf         The input; null asks iconv to write the sequence that returns to the
 *                      initial shift state (with a null outbuf too, it only resets the state);
 *                      in table mode it does nothing.
 * @param inbytes_left  In: input bytes. Out: the input bytes not consumed.
 * @param outbuf        Receives the output.
 * @param outbytes_left In: room in outbuf. Out: the room not used.
 * @retval KEL_SUCCESS also when the output room ran out before the input.
 * @retval KEL_INCOMPLETE the input ends inside a multibyte character (the tail stays
 *         unconsumed: pass it again with more input).
 * @retval KEL_EINVAL an invalid input sequence (the counts show where it is).
 * @return Otherwise another errno value of iconv. */
KEL_EXPORT kel_status_t kel_xlate_conv_buffer(kel_xlate_t *convset, const char *inbuf,
                                              kel_size_t *inbytes_left, char *outbuf,
                                              kel_size_t *outbytes_left) KEL_NOEXCEPT;

/** Converts one byte by table.
 * @param convset The translator.
 * @param inchar  The byte.
 * @return The table entry for inchar (0 to 255), or -1 when the translator has no table. */
KEL_EXPORT kel_int32_t kel_xlate_conv_byte(kel_xlate_t *convset, unsigned char inchar) KEL_NOEXCEPT;

/** Runs the translator's cleanup at once (closing its iconv handle) and unregisters it. The
 * translator must not be used afterwards.
 * @param convset The translator.
 * @return ::KEL_SUCCESS, or the errno value of a failing iconv_close (::KEL_EINVAL when it
 *         sets none). */
KEL_EXPORT kel_status_t kel_xlate_close(kel_xlate_t *convset) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_XLATE_H */
