// Internals of the SDBM sources: the file-format constants and little-endian page words.
#ifndef KEL_UTIL_DBM_SDBM_SDBM_INTERNAL_H
#define KEL_UTIL_DBM_SDBM_SDBM_INTERNAL_H

#include <string.h>

#include <bit>
#include <cstdint>

#include "kel_sdbm.h"

namespace kel::sdbm {

inline constexpr int SDBM_PAGE_SIZE = KEL_SDBM_PAGE_SIZE;
inline constexpr int SDBM_PAIR_MAX = KEL_SDBM_PAIR_MAX;

// Page words are signed 16-bit little-endian at byte 2 * i (word 0 is the count). Pages are
// copied to and from disk byte for byte, so this is the only place the byte order shows.
inline int word(const char *page, int i) noexcept {
    std::uint16_t v;
    memcpy(&v, page + 2 * i, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return static_cast<std::int16_t>(v);
}

inline void set_word(char *page, int i, int value) noexcept {
    auto v = static_cast<std::uint16_t>(value);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    memcpy(page + 2 * i, &v, sizeof v);
}

}  // namespace kel::sdbm

#endif  // KEL_UTIL_DBM_SDBM_SDBM_INTERNAL_H
