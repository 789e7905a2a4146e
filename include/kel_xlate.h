// SPDX-License-Identifier: MIT
/* Character-set translation: a translator converts bytes from one character set to another.
 *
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
 * belongs to one thread at a time; one in table mode is only read after opening. */
#ifndef KEL_XLATE_H
#define KEL_XLATE_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_xlate_t kel_xlate_t;

/* Special character-set names, accepted wherever kel_xlate_open takes a name. */
/* The system's default encoding, kel_os_default_encoding(). */
#define KEL_CHARSET_DEFAULT ((const char *)0)
/* The encoding of the current locale, kel_os_locale_encoding(). */
#define KEL_CHARSET_LOCALE ((const char *)1)

/* Opens a translator from frompage to topage (target first) in pool and stores it in
 * *convset. Any name but the two special ones is handed to iconv unchanged; names are compared
 * byte for byte, so only exactly equal names give the identity table without asking iconv.
 * Returns KEL_SUCCESS; KEL_ENOMEM; or the errno value of a failing iconv_open (KEL_EINVAL when
 * it sets none), for instance for a name the platform does not know. On failure *convset is
 * null and nothing is left registered on the pool. */
KEL_EXPORT kel_status_t kel_xlate_open(kel_xlate_t **convset, const char *topage,
                                       const char *frompage, kel_pool_t *pool) KEL_NOEXCEPT;

/* Sets *onoff to 1 when the translator converts by table (single-byte or identity), else 0.
 * Returns KEL_SUCCESS. */
KEL_EXPORT kel_status_t kel_xlate_sb_get(kel_xlate_t *convset, int *onoff) KEL_NOEXCEPT;

/* Converts as much of the *inbytes_left bytes at inbuf as fits into the *outbytes_left bytes
 * at outbuf. On return *inbytes_left holds the input bytes not consumed and *outbytes_left the
 * room not used: the caller works out from the two counts how far the conversion got. A null
 * inbuf asks iconv to write the sequence that returns to the initial shift state (with a null
 * outbuf too, it only resets the state); in table mode it does nothing.
 * Returns KEL_SUCCESS, also when the output room ran out before the input; KEL_INCOMPLETE when
 * the input ends inside a multibyte character (the tail stays unconsumed: pass it again with
 * more input); KEL_EINVAL for an invalid input sequence (the counts show where it is); or
 * another errno value of iconv. */
KEL_EXPORT kel_status_t kel_xlate_conv_buffer(kel_xlate_t *convset, const char *inbuf,
                                              kel_size_t *inbytes_left, char *outbuf,
                                              kel_size_t *outbytes_left) KEL_NOEXCEPT;

/* The table entry for inchar (0 to 255), or -1 when the translator has no table. */
KEL_EXPORT kel_int32_t kel_xlate_conv_byte(kel_xlate_t *convset, unsigned char inchar) KEL_NOEXCEPT;

/* Runs the translator's cleanup at once (closing its iconv handle) and unregisters it.
 * Returns KEL_SUCCESS, or the errno value of a failing iconv_close (KEL_EINVAL when it sets
 * none). The translator must not be used afterwards. */
KEL_EXPORT kel_status_t kel_xlate_close(kel_xlate_t *convset) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_XLATE_H */
