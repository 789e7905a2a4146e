// SPDX-License-Identifier: MIT
// The matcher's candidate filter, shared by the search functions and their tests: windows
// whose first, last and one middle byte match the pattern's are found many at a time (64
// positions a step with AVX2, 8 with plain 64-bit words where AVX2 is missing), and only those
// are compared in full. The text is fetched ahead of the scan: with three probes a step the
// scan waits on memory, not on its comparisons, so fetching early is what makes it fast.
#ifndef KEL_UTIL_TEXT_KEL_TEXT_STRMATCH_INTERNAL_H
#define KEL_UTIL_TEXT_KEL_TEXT_STRMATCH_INTERNAL_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEL_STRMATCH_HAVE_AVX2 1
#else
#define KEL_STRMATCH_HAVE_AVX2 0
#endif

namespace kel::text {

inline constexpr std::size_t kNotFound = SIZE_MAX;

// One byte of the window a filter tests: its offset in the window, and the text bytes it may
// be: one (exact), or two (the two cases of a letter when folding).
struct Anchor {
    std::size_t at;
    unsigned char a, b;
    bool matches(unsigned char c) const { return c == a || c == b; }
};

// The three window bytes a filter tests: the first, the last, and one between them that differs
// from both where the pattern has one, so that a run of one byte (spaces, say) does not make
// every window a candidate.
struct Probes {
    Anchor first, mid, last;
    bool two() const { return first.a != first.b || mid.a != mid.b || last.a != last.b; }
};

// The offset of the middle probe for pattern p of m >= 1 bytes: the byte nearest the middle
// that differs from the first and the last, or the middle itself.
inline std::size_t middle_probe(const unsigned char *p, std::size_t m) {
    const std::size_t mid = m / 2;
    for (std::size_t d = 0; d <= mid; ++d) {
        for (std::size_t at : {mid - d, mid + d}) {
            if (at < m && p[at] != p[0] && p[at] != p[m - 1]) return at;
        }
    }
    return mid;
}

// Scans the positions i of a text of n bytes at which a window of m bytes fits (0 <= i <=
// n - m, m >= 1), in ascending order, for those whose window bytes at the three probes' offsets
// are bytes the probes allow, and gives each to verify(i): the first position it accepts, or
// kNotFound. Every byte read lies in s[0, n).

// How far ahead of a step the filters ask for the text (a prefetch, which reads nothing and
// cannot fault, so it may point past the text). The hardware's own prefetching keeps up with a
// plain copy but not with a scan that waits on every step's loads: measured on 4 MiB texts,
// fetching 1 KiB ahead takes the scan from half of the memory's rate to about all of it.
inline constexpr std::size_t kPrefetchAhead = 1024;

inline void prefetch(const unsigned char *p) {
    __builtin_prefetch(p);
}

// The word filter: eight positions a step, each probe tested through the bytes of a 64-bit word
// that are zero where the text byte equals the probe's.
class WordFilter {
  public:
    template <typename Verify>
    static std::size_t find(const unsigned char *s, std::size_t n, std::size_t m,
                            const Probes &probes, Verify verify) {
        if (m > n) return kNotFound;
        const std::size_t positions = n - m + 1;
        const Spread f(probes.first), c(probes.mid), l(probes.last);
        auto hits = [&](std::size_t i) { return f.hits(s + i) & c.hits(s + i) & l.hits(s + i); };
        std::size_t i = 0;
        for (; i + 8 <= positions; i += 8) {
            prefetch(s + i + kPrefetchAhead);
            if (std::size_t at = first_of(hits(i), i, verify); at != kNotFound) return at;
        }
        if (i >= positions) return kNotFound;
        if (positions >= 8) {
            // The last eight positions, those before i already done.
            const std::size_t j = positions - 8;
            return first_of(hits(j) & (~std::uint64_t{0} << 8 * (i - j)), j, verify);
        }
        for (; i < positions; ++i) {
            const unsigned char *w = s + i;
            if (probes.first.matches(w[probes.first.at]) && probes.mid.matches(w[probes.mid.at]) &&
                probes.last.matches(w[probes.last.at]) && verify(i))
                return i;
        }
        return kNotFound;
    }

  private:
    // A probe's bytes in every byte of a word.
    struct Spread {
        explicit Spread(const Anchor &p)
            : at(p.at), a(0x0101010101010101ull * p.a), b(0x0101010101010101ull * p.b) {}
        // The top bit of byte k set when the window at w + k has the probe's byte.
        std::uint64_t hits(const unsigned char *w) const {
            const std::uint64_t x = load(w + at);
            return zeros(x ^ a) | zeros(x ^ b);
        }
        std::size_t at;
        std::uint64_t a, b;
    };

    // Eight bytes with the byte at the lowest address in the lowest bits.
    static std::uint64_t load(const unsigned char *p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }

    // The top bit of every byte of x that is zero, and no other bit (no borrow crosses bytes).
    static std::uint64_t zeros(std::uint64_t x) {
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    }

    template <typename Verify>
    static std::size_t first_of(std::uint64_t bits, std::size_t base, Verify &verify) {
        for (; bits; bits &= bits - 1) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
            if (verify(at)) return at;
        }
        return kNotFound;
    }
};

#if KEL_STRMATCH_HAVE_AVX2
#define KEL_STRMATCH_AVX2 __attribute__((target("avx2,bmi")))

// The AVX2 filter: the same scan, 64 positions a step (32 in the last full block).
class Avx2Filter {
  public:
    template <typename Verify>
    KEL_STRMATCH_AVX2 static std::size_t find(const unsigned char *s, std::size_t n, std::size_t m,
                                              const Probes &probes, Verify verify) {
        if (m > n) return kNotFound;
        if (n - m + 1 < 32) return WordFilter::find(s, n, m, probes, verify);
        const Wide w{wide(probes.first), wide(probes.mid), wide(probes.last)};
        if (probes.two()) return scan<true>(s, n - m + 1, w, verify);
        return scan<false>(s, n - m + 1, w, verify);
    }

  private:
    struct Probe {
        std::size_t at;
        __m256i a, b;
    };
    struct Wide {
        Probe first, mid, last;
    };

    KEL_STRMATCH_AVX2 static Probe wide(const Anchor &p) {
        return {p.at, _mm256_set1_epi8(static_cast<char>(p.a)),
                _mm256_set1_epi8(static_cast<char>(p.b))};
    }

    // All ones in byte k when the window at w + k has the probe's byte.
    template <bool kTwo>
    KEL_STRMATCH_AVX2 static __m256i equal(const unsigned char *w, const Probe &p) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + p.at));
        __m256i e = _mm256_cmpeq_epi8(x, p.a);
        if constexpr (kTwo) e = _mm256_or_si256(e, _mm256_cmpeq_epi8(x, p.b));
        return e;
    }

    // Bit k set when the window at position i + k passes all three probes.
    template <bool kTwo>
    KEL_STRMATCH_AVX2 static std::uint32_t hits(const unsigned char *s, std::size_t i,
                                                const Wide &w) {
        const __m256i all = _mm256_and_si256(
            _mm256_and_si256(equal<kTwo>(s + i, w.first), equal<kTwo>(s + i, w.last)),
            equal<kTwo>(s + i, w.mid));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
    }

    // The scan over the positions of one text, at least 32 of them: 64 a step, then what is
    // left in steps of 32, the last of which may overlap the one before (the positions already
    // done are masked out).
    template <bool kTwo, typename Verify>
    KEL_STRMATCH_AVX2 static std::size_t scan(const unsigned char *s, std::size_t positions,
                                              const Wide &w, Verify &verify) {
        std::size_t i = 0;
        for (; i + 64 <= positions; i += 64) {
            prefetch(s + i + kPrefetchAhead);
            const std::uint32_t lo = hits<kTwo>(s, i, w), hi = hits<kTwo>(s, i + 32, w);
            if ((lo | hi) == 0) [[likely]]
                continue;
            if (std::size_t at = first_of(lo, i, verify); at != kNotFound) return at;
            if (std::size_t at = first_of(hi, i + 32, verify); at != kNotFound) return at;
        }
        if (i + 32 <= positions) {
            if (std::size_t at = first_of(hits<kTwo>(s, i, w), i, verify); at != kNotFound)
                return at;
            i += 32;
        }
        if (i >= positions) return kNotFound;
        const std::size_t j = positions - 32;
        return first_of(hits<kTwo>(s, j, w) & (~std::uint32_t{0} << (i - j)), j, verify);
    }

    template <typename Verify>
    KEL_STRMATCH_AVX2 static std::size_t first_of(std::uint32_t bits, std::size_t base,
                                                  Verify &verify) {
        for (; bits; bits &= bits - 1) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(bits));
            if (verify(at)) return at;
        }
        return kNotFound;
    }
};

#undef KEL_STRMATCH_AVX2

inline bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}
#else
inline bool cpu_has_avx2() {
    return false;
}
#endif

}  // namespace kel::text

#endif  // KEL_UTIL_TEXT_KEL_TEXT_STRMATCH_INTERNAL_H
