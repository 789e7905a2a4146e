// The timestamp rule of the identifier generator: how a clock reading becomes a timestamp
// above every one given out before.
#ifndef KEL_UTIL_CRYPTO_UUID_INTERNAL_H
#define KEL_UTIL_CRYPTO_UUID_INTERNAL_H

#include <cstdint>

namespace kel::crypto {

// 100-nanosecond intervals from 1582-10-15 00:00 UTC, where identifier time starts, to
// 1970-01-01.
inline constexpr std::uint64_t kUuidEpochOffset = 0x01B21DD213814000ULL;
static_assert(kUuidEpochOffset == 122192928000000000ULL);

// The last clock reading and what was added to it. Readings come in microseconds times ten, so
// several identifiers within one tick, or a clock set back, need the fudge to stay apart.
struct UuidClock {
    std::uint64_t last = 0;
    std::uint64_t fudge = 0;

    // The timestamp for the clock reading now: above the last one given out (last + fudge).
    // A reading that does not pass the last timestamp, equal to it included, is moved one past
    // it; only a reading beyond it is taken as it is.
    constexpr std::uint64_t next(std::uint64_t now) {
        if (now != last) {
            fudge = now <= last + fudge ? last + fudge - now + 1 : 0;
            last = now;
        } else {
            ++fudge;
        }
        return now + fudge;
    }
};

}  // namespace kel::crypto

#endif  // KEL_UTIL_CRYPTO_UUID_INTERNAL_H
