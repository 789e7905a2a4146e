// SPDX-License-Identifier: MIT
// Character-set translators over iconv, with a 256-byte table in place of iconv for every
// conversion that maps each byte to exactly one byte.
#include <errno.h>
#include <iconv.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kel_locale.h"
#include "kel_strings.h"
#include "kel_xlate.h"

struct kel_xlate_t {
    kel_pool_t *pool;
    char *from_charset;
    char *to_charset;
    unsigned char *byte_table;  // present exactly in table mode
    iconv_t conv;               // no_handle() in table mode
};

namespace kel::text {
namespace {
namespace {

constexpr std::size_t kTableSize = 256;
static_assert(std::endian::native == std::endian::little, "the word loop packs bytes low first");
// iconv's own "no handle" value, which also marks table mode.
iconv_t no_handle() {
    return reinterpret_cast<iconv_t>(-1);
}

// The status of a failed call that should have set errno.
kel_status_t errno_status() {
    return errno != 0 ? errno : KEL_EINVAL;
}

const char *resolve(const char *name, kel_pool_t *pool) {
    if (name == KEL_CHARSET_DEFAULT) return kel_os_default_encoding(pool);
    if (name == KEL_CHARSET_LOCALE) return kel_os_locale_encoding(pool);
    return name;
}

kel_status_t open_handle(kel_xlate_t *t) {
    errno = 0;
    t->conv = iconv_open(t->to_charset, t->from_charset);
    return t->conv == no_handle() ? errno_status() : KEL_SUCCESS;
}

// Converts the 256 byte values in one call. When every byte is consumed and exactly 256 bytes
// come out, the conversion is single-byte and the output is its table; the handle is closed.
// Otherwise the handle has seen that input and is replaced by a fresh one, so that the caller
// starts from iconv's initial state. If the fresh one cannot be opened the translator would
// have neither handle nor table: the status is returned and the open fails.
kel_status_t check_sbcs(kel_xlate_t *t) {
    std::array<char, kTableSize> in, out;
    for (std::size_t i = 0; i < kTableSize; ++i) in[i] = static_cast<char>(i);
    char *inp = in.data(), *outp = out.data();
    std::size_t inleft = kTableSize, outleft = kTableSize;
    std::size_t rv = iconv(t->conv, &inp, &inleft, &outp, &outleft);
    iconv_close(t->conv);
    t->conv = no_handle();
    if (rv != static_cast<std::size_t>(-1) && inleft == 0 && outleft == 0) {
        t->byte_table = static_cast<unsigned char *>(kel_palloc(t->pool, kTableSize));
        if (t->byte_table == nullptr) return KEL_ENOMEM;
        std::memcpy(t->byte_table, out.data(), kTableSize);
        return KEL_SUCCESS;
    }
    return open_handle(t);
}

kel_status_t cleanup(void *data) {
    auto t = static_cast<kel_xlate_t *>(data);
    if (t->conv == no_handle()) return KEL_SUCCESS;
    errno = 0;
    int rv = iconv_close(t->conv);
    t->conv = no_handle();
    return rv != 0 ? errno_status() : KEL_SUCCESS;
}

kel_status_t open(kel_xlate_t **convset, const char *topage, const char *frompage,
                  kel_pool_t *pool) {
    *convset = nullptr;
    const char *to = resolve(topage, pool);
    const char *from = resolve(frompage, pool);
    if (to == nullptr || from == nullptr) return KEL_ENOMEM;

    auto t = static_cast<kel_xlate_t *>(kel_pcalloc(pool, sizeof(kel_xlate_t)));
    if (t == nullptr) return KEL_ENOMEM;
    t->pool = pool;
    t->conv = no_handle();
    t->from_charset = kel_pstrdup(pool, from);
    t->to_charset = kel_pstrdup(pool, to);
    if (t->from_charset == nullptr || t->to_charset == nullptr) return KEL_ENOMEM;

    if (std::strcmp(t->from_charset, t->to_charset) == 0) {
        t->byte_table = static_cast<unsigned char *>(kel_palloc(pool, kTableSize));
        if (t->byte_table == nullptr) return KEL_ENOMEM;
        for (std::size_t i = 0; i < kTableSize; ++i)
            t->byte_table[i] = static_cast<unsigned char>(i);
    } else {
        // On failure no handle is left open and nothing is registered yet.
        kel_status_t rv = open_handle(t);
        if (rv == KEL_SUCCESS) rv = check_sbcs(t);
        if (rv != KEL_SUCCESS) return rv;
    }
    *convset = t;
    kel_pool_cleanup_register(pool, t, cleanup, kel_pool_cleanup_null);
    return KEL_SUCCESS;
}

kel_status_t convert_iconv(kel_xlate_t *t, const char *inbuf, kel_size_t *inbytes_left,
                           char *outbuf, kel_size_t *outbytes_left) {
    // iconv takes a non-const input pointer but never writes through it.
    char *in = const_cast<char *>(inbuf);
    char *out = outbuf;
    errno = 0;
    std::size_t rv = iconv(t->conv, inbuf ? &in : nullptr, inbuf ? inbytes_left : nullptr,
                           outbuf ? &out : nullptr, outbuf ? outbytes_left : nullptr);
    if (rv != static_cast<std::size_t>(-1)) return KEL_SUCCESS;
    switch (errno) {
        case E2BIG:
            return KEL_SUCCESS;  // the counts show where the room ran out
        case EINVAL:
        case 0:
            return KEL_INCOMPLETE;
        case EILSEQ:
            return KEL_EINVAL;
        default:
            return errno;
    }
}

void convert_table(const kel_xlate_t *t, const char *inbuf, kel_size_t *inbytes_left, char *outbuf,
                   kel_size_t *outbytes_left) {
    if (inbuf == nullptr) return;
    std::size_t n = *inbytes_left < *outbytes_left ? *inbytes_left : *outbytes_left;
    auto in = reinterpret_cast<const unsigned char *>(inbuf);
    auto out = reinterpret_cast<unsigned char *>(outbuf);
    const unsigned char *table = t->byte_table;
    // Eight bytes per step, written as one word: byte stores would make every later table
    // read wait on whether it overlaps the output.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t r = 0;
        for (int b = 0; b < 8; ++b) r |= std::uint64_t{table[in[i + b]]} << (8 * b);
        std::memcpy(out + i, &r, 8);
    }
    for (; i < n; ++i) out[i] = table[in[i]];
    *inbytes_left -= n;
    *outbytes_left -= n;
}

}  // namespace
}  // namespace
}  // namespace kel::text

using namespace kel::text;

extern "C" KEL_EXPORT kel_status_t kel_xlate_open(kel_xlate_t **convset, const char *topage,
                                                  const char *frompage, kel_pool_t *pool) noexcept {
    return open(convset, topage, frompage, pool);
}

extern "C" KEL_EXPORT kel_status_t kel_xlate_sb_get(kel_xlate_t *convset, int *onoff) noexcept {
    *onoff = convset->byte_table != nullptr;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_xlate_conv_buffer(kel_xlate_t *convset, const char *inbuf,
                                                         kel_size_t *inbytes_left, char *outbuf,
                                                         kel_size_t *outbytes_left) noexcept {
    if (convset->conv != no_handle())
        return convert_iconv(convset, inbuf, inbytes_left, outbuf, outbytes_left);
    convert_table(convset, inbuf, inbytes_left, outbuf, outbytes_left);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_int32_t kel_xlate_conv_byte(kel_xlate_t *convset,
                                                      unsigned char inchar) noexcept {
    return convset->byte_table ? convset->byte_table[inchar] : -1;
}

extern "C" KEL_EXPORT kel_status_t kel_xlate_close(kel_xlate_t *convset) noexcept {
    return kel_pool_cleanup_run(convset->pool, convset, cleanup);
}
