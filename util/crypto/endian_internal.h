// Loading and storing 32-bit words in a fixed byte order, for the digest transforms: MD4 and
// MD5 read little-endian words, SHA-1 big-endian ones.
#ifndef KEL_UTIL_CRYPTO_ENDIAN_INTERNAL_H
#define KEL_UTIL_CRYPTO_ENDIAN_INTERNAL_H

#include <string.h>

#include <bit>
#include <cstdint>

namespace kel::crypto {

template <std::endian Order>
inline std::uint32_t load32(const unsigned char *p) {
    std::uint32_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (Order != std::endian::native) v = __builtin_bswap32(v);
    return v;
}

template <std::endian Order>
inline void store32(unsigned char *p, std::uint32_t v) {
    if constexpr (Order != std::endian::native) v = __builtin_bswap32(v);
    memcpy(p, &v, sizeof v);
}

inline std::uint32_t load_le32(const unsigned char *p) {
    return load32<std::endian::little>(p);
}
inline void store_le32(unsigned char *p, std::uint32_t v) {
    store32<std::endian::little>(p, v);
}
inline std::uint32_t load_be32(const unsigned char *p) {
    return load32<std::endian::big>(p);
}
inline void store_be32(unsigned char *p, std::uint32_t v) {
    store32<std::endian::big>(p, v);
}

}  // namespace kel::crypto

#endif  // KEL_UTIL_CRYPTO_ENDIAN_INTERNAL_H
