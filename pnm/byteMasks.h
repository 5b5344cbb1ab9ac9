// Byte classes of up to 32 raster bytes at once, as bit masks: bit i stands
// for byte i. With SSE2 a full block is classified by vector compares; a
// shorter block (and every block without SSE2) byte by byte, with the same
// result.
#ifndef PNM_BYTE_MASKS_H
#define PNM_BYTE_MASKS_H

#include <stdint.h>

#include "pnm/pnmBytes.h"
#include "pnm/simd.h"

constexpr uint32_t kMaskBlock = 32;

struct ByteMasks {
    uint32_t first;  // P1: the digit 0; P2, P3: digits
    uint32_t second; // P1: the digit 1; P2, P3: whitespace
};

namespace bytemasks {

inline ByteMasks bitDigitsByByte(const uint8_t* p, uint32_t n) {
    ByteMasks m{0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        m.first |= static_cast<uint32_t>(p[i] == '0') << i;
        m.second |= static_cast<uint32_t>(p[i] == '1') << i;
    }
    return m;
}

inline ByteMasks numberBytesByByte(const uint8_t* p, uint32_t n) {
    ByteMasks m{0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        m.first |= static_cast<uint32_t>(isDigit(p[i])) << i;
        m.second |= static_cast<uint32_t>(isPnmSpace(p[i])) << i;
    }
    return m;
}

#if PNM_SSE2
inline uint32_t bitsOf(__m128i low, __m128i high) {
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
}

inline __m128i digitBytes(__m128i v) {
    const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x); // 0..9 after the shift
}

inline __m128i spaceBytes(__m128i v) {
    const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(9)), _mm_cmpeq_epi8(v, _mm_set1_epi8(10)));
    const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(13)), _mm_cmpeq_epi8(v, _mm_set1_epi8(32)));
    return _mm_or_si128(_mm_or_si128(a, b), _mm_cmpeq_epi8(v, _mm_set1_epi8(-1)));
}
#endif

} // namespace bytemasks

// The digits 0 and 1 among the first n (at most 32) bytes.
inline ByteMasks bitDigitMasks(const uint8_t* p, uint32_t n) {
#if PNM_SSE2
    if (n == kMaskBlock) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i zero = _mm_set1_epi8('0'), one = _mm_set1_epi8('1');
        return ByteMasks{bytemasks::bitsOf(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                         bytemasks::bitsOf(_mm_cmpeq_epi8(a, one), _mm_cmpeq_epi8(b, one))};
    }
#endif
    return bytemasks::bitDigitsByByte(p, n);
}

// Digits and whitespace among the first n (at most 32) bytes.
inline ByteMasks numberMasks(const uint8_t* p, uint32_t n) {
#if PNM_SSE2
    if (n == kMaskBlock) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        return ByteMasks{bytemasks::bitsOf(bytemasks::digitBytes(a), bytemasks::digitBytes(b)),
                         bytemasks::bitsOf(bytemasks::spaceBytes(a), bytemasks::spaceBytes(b))};
    }
#endif
    return bytemasks::numberBytesByByte(p, n);
}

#endif // PNM_BYTE_MASKS_H
