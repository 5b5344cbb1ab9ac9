// Samples of a maxval M below the full range, on the full range, rounded:
// v of 0..M is (255 v + M/2) / M of 0..255, or (65535 v + M/2) / M of
// 0..65535. A loaded 8-bit graymap's palette spans the range that way (its
// pixels stay the samples), a pixmap's samples are scaled, and a saved
// graymap whose palette is such a ramp keeps its maxval and indices.
#ifndef PNM_FULL_RANGE_H
#define PNM_FULL_RANGE_H

#include <stdint.h>

#include "abi/filter_abi.h"
#include "pnm/simd.h"

// Entry i of the palette of an 8-bit graymap of maxval m (1 to 255): the
// level of sample i, i at most m.
constexpr uint8_t rampLevel(uint32_t i, uint32_t m) { return static_cast<uint8_t>((255u * i + m / 2u) / m); }

static_assert(rampLevel(15, 15) == 255 && rampLevel(7, 15) == 119 && rampLevel(1, 1) == 255, "ramp");
static_assert(rampLevel(200, 255) == 200 && rampLevel(127, 254) == 128, "ramp");

// The gray value a palette entry stands for: its component when all three
// are equal, else its luma, component 0 read as red, 1 green, 2 blue (the
// order of a 24-bit row's bytes).
constexpr uint8_t grayOf(const PaletteEntry& e) {
    if (e.c[0] == e.c[1] && e.c[1] == e.c[2]) return e.c[0];
    return static_cast<uint8_t>((299u * e.c[0] + 587u * e.c[1] + 114u * e.c[2] + 500u) / 1000u);
}

static_assert(grayOf(PaletteEntry{{255, 0, 0}, 0}) == 76 && grayOf(PaletteEntry{{255, 255, 254}, 0}) == 255,
              "luma");

// 8-bit samples of maxval m below 255: byte v becomes the level of
// min(v, m); m 0 gives all zeros, the clamp. Built for one row at a time,
// so without a division an entry: n = 255 v + m/2 is at most 64897 and with
// c = ceil(2^24 / m) the error n (c m - 2^24) stays below 2^24, so n c / 2^24
// has the quotient's floor, and n c stays below 2^32.
struct ByteScale {
    uint8_t of[256];
};

inline void makeByteScale(uint32_t m, ByteScale* scale) {
    if (m == 0) {
        for (uint32_t v = 0; v < 256; ++v) scale->of[v] = 0;
        return;
    }
    const uint32_t c = ((1u << 24) + m - 1u) / m;
    for (uint32_t v = 0; v < 256; ++v)
        scale->of[v] = static_cast<uint8_t>(((255u * (v < m ? v : m) + m / 2u) * c) >> 24);
}

// 16-bit samples of maxval m (256 to 65535) on 0..65535, without a
// division a sample: n = 65535 v + m/2 is below 2^32, and with
// r = floor(2^39 / m) (at most 2^31, as m >= 256) n r fits 64 bits and
// n r / 2^39 lies in (n/m - 2^-7, n/m]: its floor is the quotient or one
// less, and the remainder tells which.
struct WideScale {
    uint32_t m, half, reciprocal;
};

// r from 32-bit divisions (a 64-bit one would need a runtime helper):
// 2^39 / m = (2^31 / m) 2^8 + (2^31 mod m) 2^8 / m.
constexpr WideScale wideScale(uint32_t m) {
    return {m, m / 2u, (0x80000000u / m) * 256u + (0x80000000u % m) * 256u / m};
}

constexpr uint32_t scaleWide(const WideScale& s, uint32_t v) {
    const uint32_t n = 65535u * (v < s.m ? v : s.m) + s.half;
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(n) * s.reciprocal) >> 39);
    if (n - q * s.m >= s.m) ++q;
    return q;
}

static_assert(wideScale(256).reciprocal == 0x80000000u && wideScale(1000).reciprocal == 549755813u, "2^39 / m");
static_assert(scaleWide(wideScale(1000), 1000) == 65535 && scaleWide(wideScale(1000), 2000) == 65535, "top");
static_assert(scaleWide(wideScale(1000), 1) == 66 && scaleWide(wideScale(1023), 512) == 32800, "rounded");
static_assert(scaleWide(wideScale(65534), 32767) == 32768 && scaleWide(wideScale(256), 255) == 65279, "ends");

// A row of 16-bit samples scaled in place, `samples` of them, each in the
// row's byte order (least significant byte first or not).
inline void scaleWideRow(uint8_t* row, uint32_t samples, const WideScale& s, bool lowByteFirst) {
    uint32_t i = 0;
#if PNM_SSE2
    // Eight samples at a time: the clamp by saturation, the two products
    // and the remainder test in 32-bit lanes, two of them per 64-bit
    // multiplication; q - 32768 packs to 16 bits exactly.
    const __m128i m16 = _mm_set1_epi16(static_cast<short>(s.m));
    const __m128i m32 = _mm_set1_epi32(static_cast<int>(s.m));
    const __m128i below = _mm_set1_epi32(static_cast<int>(s.m - 1u));
    const __m128i half = _mm_set1_epi32(static_cast<int>(s.half));
    const __m128i r = _mm_set1_epi32(static_cast<int>(s.reciprocal));
    const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(-32768);
    const __m128i zero = _mm_setzero_si128();
    const auto swapped = [](__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)); };
    const auto scaled = [&](__m128i v) { // four samples in 32-bit lanes
        const __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 16), v), half);
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, r), 39);
        const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), r), 39);
        const __m128i q = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
        const __m128i qmEven = _mm_mul_epu32(q, m32);
        const __m128i qmOdd = _mm_mul_epu32(_mm_srli_epi64(q, 32), m32);
        const __m128i qm = _mm_unpacklo_epi32(_mm_shuffle_epi32(qmEven, _MM_SHUFFLE(0, 0, 2, 0)),
                                              _mm_shuffle_epi32(qmOdd, _MM_SHUFFLE(0, 0, 2, 0)));
        // The remainder is below 2 m, 2^17: a signed comparison serves.
        const __m128i more = _mm_cmpgt_epi32(_mm_sub_epi32(n, qm), below);
        return _mm_sub_epi32(_mm_sub_epi32(q, more), bias32);
    };
    for (; i + 8 <= samples; i += 8) {
        uint8_t* p = row + 2 * i;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (!lowByteFirst) v = swapped(v);
        v = _mm_sub_epi16(v, _mm_subs_epu16(v, m16)); // min(v, m)
        __m128i q = _mm_packs_epi32(scaled(_mm_unpacklo_epi16(v, zero)), scaled(_mm_unpackhi_epi16(v, zero)));
        q = _mm_add_epi16(q, bias16);
        if (!lowByteFirst) q = swapped(q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), q);
    }
#endif
    const uint32_t low = lowByteFirst ? 0 : 1;
    for (; i < samples; ++i) {
        uint8_t* p = row + 2 * i;
        const uint32_t v = scaleWide(s, static_cast<uint32_t>(p[low]) | static_cast<uint32_t>(p[1 - low]) << 8);
        p[low] = static_cast<uint8_t>(v);
        p[1 - low] = static_cast<uint8_t>(v >> 8);
    }
}

#endif // PNM_FULL_RANGE_H
