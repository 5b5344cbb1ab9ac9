// P2, P3 numbers of 8-bit samples, 16 raster bytes at once (SSE2): which
// bytes end a number, and the value of each such number modulo 256, which
// is all an 8-bit sample keeps of it.
#ifndef PNM_NUMBER_LANES_H
#define PNM_NUMBER_LANES_H

#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>

// Bit j stands for byte p[j] of the 16 at p.
struct NumberLanes {
    uint32_t valid;    // digit, space or line feed
    uint32_t digits;
    uint32_t ends;     // not a digit, behind a digit: the byte that ends a number
    uint32_t longEnds; // ends behind four digits or more, whose values[j] is not the number's
};

namespace numberlanes {

inline __m128i fromZero(__m128i x) { return _mm_sub_epi8(x, _mm_set1_epi8('0')); }
inline __m128i isDigitLane(__m128i fromZero) {
    return _mm_cmpeq_epi8(_mm_min_epu8(fromZero, _mm_set1_epi8(9)), fromZero);
}

} // namespace numberlanes

// at[k] holds the bytes p[j - k]. values[j]: the number ending at byte j,
// from its last three digits; meant only where ends has bit j and longEnds
// has not.
inline NumberLanes numberLanes(const __m128i at[5], uint8_t* values) {
    using namespace numberlanes;
    const __m128i t0 = fromZero(at[0]), t1 = fromZero(at[1]), t2 = fromZero(at[2]), t3 = fromZero(at[3]);
    const __m128i d0 = isDigitLane(t0), d1 = isDigitLane(t1);
    const __m128i d21 = _mm_and_si128(isDigitLane(t2), d1);
    const __m128i d321 = _mm_and_si128(isDigitLane(t3), d21);
    const __m128i d4321 = _mm_and_si128(isDigitLane(fromZero(at[4])), d321);
    const __m128i ones = _mm_and_si128(t1, d1), tens = _mm_and_si128(t2, d21), hundreds = _mm_and_si128(t3, d321);
    // Both bytes of a 16-bit lane at once: a digit times 10 or 25 stays
    // inside its byte; times 4 by two byte-wise doublings, wrapping at 256.
    __m128i h = _mm_mullo_epi16(hundreds, _mm_set1_epi16(25));
    h = _mm_add_epi8(h, h);
    h = _mm_add_epi8(h, h);
    const __m128i v = _mm_add_epi8(_mm_add_epi8(ones, _mm_mullo_epi16(tens, _mm_set1_epi16(10))), h);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), v);

    const __m128i spaces = _mm_or_si128(_mm_cmpeq_epi8(at[0], _mm_set1_epi8(' ')), _mm_cmpeq_epi8(at[0], _mm_set1_epi8('\n')));
    const __m128i ends = _mm_andnot_si128(d0, d1);
    NumberLanes m;
    m.valid = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(d0, spaces)));
    m.digits = static_cast<uint32_t>(_mm_movemask_epi8(d0));
    m.ends = static_cast<uint32_t>(_mm_movemask_epi8(ends));
    m.longEnds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(ends, d4321)));
    return m;
}

// The rest of PNM whitespace, which numberLanes leaves out of valid: tab,
// carriage return and 255.
inline uint32_t otherSpaceLanes(__m128i x) {
    const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(9)), _mm_cmpeq_epi8(x, _mm_set1_epi8(13)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(a, _mm_cmpeq_epi8(x, _mm_set1_epi8(-1)))));
}

// at[] for the 16 bytes at p: from memory, which must hold p[-4]; or, at
// the start of the bytes, with non-digits standing for those before p.
inline void lanesFromMemory(const uint8_t* p, __m128i at[5]) {
    for (int k = 0; k < 5; ++k) at[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - k));
}
inline void lanesFromStart(const uint8_t* p, __m128i at[5]) {
    at[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    at[1] = _mm_slli_si128(at[0], 1);
    at[2] = _mm_slli_si128(at[0], 2);
    at[3] = _mm_slli_si128(at[0], 3);
    at[4] = _mm_slli_si128(at[0], 4);
}

#endif // __SSE2__

#endif // PNM_NUMBER_LANES_H
