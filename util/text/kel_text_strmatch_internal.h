// SPDX-License-Identifier: MIT
// The matcher's candidate filter, shared by the search functions and their tests: windows
// whose first, last and one middle byte match the pattern's are found many at a time (64
// positions a step with AVX2, 8 with plain 64-bit words where AVX2 is missing), and only those
// are compared in full.
#ifndef KEL_UTIL_TEXT_KEL_TEXT_STRMATCH_INTERNAL_H
#define KEL_UTIL_TEXT_KEL_TEXT_STRMATCH_INTERNAL_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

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
//
// After each step the scan may leap: skip(k), for the text byte at k that ends the last window
// the step looked at (k >= m - 1), is how far the window may move from there with no match
// passed over (at least 1). NoSkip moves step by step.
//
struct NoSkip {
    std::size_t operator()(std::size_t) const { return 1; }
};

// The word filter: eight positions a step, each probe tested through the bytes of a 64-bit word
// that are zero where the text byte equals the probe's.
class WordFilter {
  public:
    template <typename Verify, typename Skip>
    static std::size_t find(const unsigned char *s, std::size_t n, std::size_t m,
                            const Probes &probes, Verify verify, Skip &skip) {
        if (m > n) return kNotFound;
        const std::size_t positions = n - m + 1;
        const Spread f(probes.first), c(probes.mid), l(probes.last);
        auto hits = [&](std::size_t i) { return f.hits(s + i) & c.hits(s + i) & l.hits(s + i); };
        std::size_t i = 0;
        while (i + 8 <= positions) {
            if (std::size_t at = first_of(hits(i), i, verify); at != kNotFound) return at;
            i += 7 + skip(i + 7 + m - 1);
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

// How far the window may move past one whose last two bytes are those of the text at k - 1
// and k, from the last place those two bytes stand in the pattern (its last two left out):
// the shift table's rule taken over pairs of bytes, which on text of few distinct bytes (words)
// moves the window much further than single bytes do. Pairs share 4096 slots; a slot holds the
// smallest shift of the pairs in it, so a shared slot only shortens a leap. Built for each
// search, on the stack, in the fold of the search (fold(c) gives the byte c stands for).
template <typename Fold>
class PairLeap {
  public:
    PairLeap(const unsigned char *s, const unsigned char *p, std::size_t m, Fold fold)
        : s_(s), fold_(fold) {
        const unsigned char whole = m - 1 < 255 ? static_cast<unsigned char>(m - 1) : 255;
        std::memset(shift_, whole, sizeof shift_);
        for (std::size_t j = 1; j + 1 < m; ++j) {
            const std::size_t d = m - 1 - j;
            shift_[slot(fold(p[j - 1]), fold(p[j]))] =
                d < 255 ? static_cast<unsigned char>(d) : 255;
        }
    }
    std::size_t operator()(std::size_t k) const {
        return shift_[slot(fold_(s_[k - 1]), fold_(s_[k]))];
    }

  private:
    static std::size_t slot(unsigned char a, unsigned char b) {
        return ((std::size_t{a} << 4) ^ b) & (kSlots - 1);
    }
    static constexpr std::size_t kSlots = 4096;
    const unsigned char *s_;
    Fold fold_;
    unsigned char shift_[kSlots];
};

#if KEL_STRMATCH_HAVE_AVX2
#define KEL_STRMATCH_AVX2 __attribute__((target("avx2,bmi")))

// The AVX2 filter: the same scan, 64 positions a step (32 in the last full block).
class Avx2Filter {
  public:
    template <typename Verify, typename Skip>
    KEL_STRMATCH_AVX2 static std::size_t find(const unsigned char *s, std::size_t n, std::size_t m,
                                              const Probes &probes, Verify verify, Skip &skip) {
        if (m > n) return kNotFound;
        if (n - m + 1 < 32) return WordFilter::find(s, n, m, probes, verify, skip);
        const Wide w{wide(probes.first), wide(probes.mid), wide(probes.last)};
        if (probes.two()) return scan<true>(s, n, m, w, verify, skip);
        return scan<false>(s, n, m, w, verify, skip);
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

    // A scan over the positions of one text, at least 32 of them, kStep (32 or 64) a step.
    template <bool kTwo, std::size_t kStep, typename Verify, typename Skip>
    struct Scan {
        // The first match among the kStep positions from i.
        KEL_STRMATCH_AVX2 std::size_t step(std::size_t i) const {
            if constexpr (kStep == 32) {
                const std::uint32_t bits = hits<kTwo>(s, i, w);
                if (bits == 0) [[likely]]
                    return kNotFound;
                return first_of(bits, i, verify);
            } else {
                const std::uint32_t lo = hits<kTwo>(s, i, w), hi = hits<kTwo>(s, i + 32, w);
                if ((lo | hi) == 0) [[likely]]
                    return kNotFound;
                if (std::size_t at = first_of(lo, i, verify); at != kNotFound) return at;
                return first_of(hi, i + 32, verify);
            }
        }

        // Where the scan goes on after the kStep positions from i.
        KEL_STRMATCH_AVX2 std::size_t next(std::size_t i) const {
            return i + (kStep - 1) + skip(i + (kStep - 1) + m - 1);
        }

        // The first match from position i on, taking no step that begins at or after stop (at
        // most the number of positions; the positions of the last step may lie beyond it).
        KEL_STRMATCH_AVX2 std::size_t run(std::size_t i, std::size_t stop) const {
            for (; i < stop && i + kStep <= positions; i = next(i)) {
                if (std::size_t at = step(i); at != kNotFound) return at;
            }
            if (i >= stop) return kNotFound;
            // Fewer than kStep positions left before the end of the text.
            if (i + 32 <= positions) {
                if (std::size_t at = first_of(hits<kTwo>(s, i, w), i, verify); at != kNotFound)
                    return at;
                i += 32;
            }
            if (i >= positions) return kNotFound;
            // The last 32 positions, those before i already done.
            const std::size_t j = positions - 32;
            return first_of(hits<kTwo>(s, j, w) & (~std::uint32_t{0} << (i - j)), j, verify);
        }

        // A scan that leaps waits at each step for the byte its leap depends on. Two cursors
        // that step side by side wait together: the positions are taken in rounds of two
        // chunks, the first cursor scanning the first chunk while the second scans the next.
        // A match of the first cursor is the leftmost; one of the second counts once the first
        // has finished its chunk with none. Either may leap past its chunk's end: what it
        // leaps over cannot match, and the next chunk's scan starts where it landed if that is
        // further. At most a chunk is scanned beyond the leftmost match. The last round, with
        // less than two chunks left, is one cursor's.
        KEL_STRMATCH_AVX2 std::size_t run_paired() const {
            std::size_t a = 0, b = kChunk;
            for (std::size_t start = 0; start < positions; start += 2 * kChunk) {
                const std::size_t mid = start + kChunk, end = mid + kChunk;
                if (a < start) a = start;
                if (b < mid) b = mid;
                if (end > positions) break;  // the last round: one cursor
                while (a < mid && b < end && b + kStep <= positions) {
                    if (std::size_t at = step(a); at != kNotFound) return at;
                    if (std::size_t at = step(b); at != kNotFound) {
                        const std::size_t before = run(next(a), mid);
                        return before != kNotFound ? before : at;
                    }
                    a = next(a);
                    b = next(b);
                }
                if (std::size_t at = run(a, mid); at != kNotFound) return at;
                if (std::size_t at = run(b, end); at != kNotFound) return at;
            }
            return run(a, positions);
        }
        const unsigned char *s;
        std::size_t m, positions;
        const Wide &w;
        Verify &verify;
        Skip &skip;
    };

    // Positions in each chunk of a paired scan, and the fewest positions worth pairing.
    static constexpr std::size_t kChunk = 4096;
    static constexpr std::size_t kPairedMinPositions = 4 * kChunk;

    // Patterns at least this long take steps of 32 positions when they leap: their leaps
    // are long enough that the step's own 32 more positions cost more than they gain.
    static constexpr std::size_t kShortStepMinLength = 64;

    template <bool kTwo, typename Verify, typename Skip>
    KEL_STRMATCH_AVX2 static std::size_t scan(const unsigned char *s, std::size_t n, std::size_t m,
                                              const Wide &w, Verify &verify, Skip &skip) {
        if constexpr (!std::is_same_v<Skip, NoSkip>) {
            if (n - m + 1 >= kPairedMinPositions) {
                if (m >= kShortStepMinLength)
                    return Scan<kTwo, 32, Verify, Skip>{s, m, n - m + 1, w, verify, skip}
                        .run_paired();
                return Scan<kTwo, 64, Verify, Skip>{s, m, n - m + 1, w, verify, skip}.run_paired();
            }
        }
        return Scan<kTwo, 64, Verify, Skip>{s, m, n - m + 1, w, verify, skip}.run(0, n - m + 1);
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
