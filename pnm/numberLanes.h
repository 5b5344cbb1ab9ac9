// P2, P3 numbers of 8-bit samples, 32 raster bytes at once (SSE2): where
// numbers end, the value of each modulo 256 (all an 8-bit sample keeps of
// it), and those values stored in order.
#ifndef PNM_NUMBER_LANES_H
#define PNM_NUMBER_LANES_H

#include <stdint.h>

#include "pnm/simd.h"

#if PNM_SSE2

namespace numberlanes {

// Packing the set slots of eight byte slots toward slot 0, in order: in
// step k (k = 0, 1, 2) the bytes at moves[h][k] go down 2^k slots. Slot i
// goes down by the count of clear slots below it, a bit of that count per
// step; no slot lands on one still taken.
struct PackTable {
    uint64_t moves[256][3];
    uint8_t count[256];
};

constexpr PackTable makePackTable() {
    PackTable t{};
    for (uint32_t h = 0; h < 256; ++h) {
        uint32_t clearBelow = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            if (!(h >> i & 1u)) {
                ++clearBelow;
                continue;
            }
            uint32_t at = i;
            for (uint32_t k = 0; k < 3; ++k)
                if (clearBelow >> k & 1u) {
                    t.moves[h][k] |= uint64_t{0xFF} << (8 * at);
                    at -= 1u << k;
                }
            ++t.count[h];
        }
    }
    return t;
}

inline constexpr PackTable kPack = makePackTable();

// The three steps on slots holding their own index, for every h: each set
// slot ends at its rank, and no step drops a byte on another.
constexpr bool packsInOrder() {
    for (uint32_t h = 0; h < 256; ++h) {
        uint8_t slot[8] = {};
        for (uint32_t i = 0; i < 8; ++i) slot[i] = (h >> i & 1u) ? static_cast<uint8_t>(i + 1) : 0;
        for (uint32_t k = 0; k < 3; ++k) {
            uint8_t next[8] = {};
            for (uint32_t i = 0; i < 8; ++i)
                if (!(kPack.moves[h][k] >> (8 * i) & 0xFF)) next[i] = slot[i];
            for (uint32_t i = 0; i < 8; ++i)
                if (kPack.moves[h][k] >> (8 * i) & 0xFF) {
                    const uint32_t to = i - (1u << k);
                    if (i < (1u << k) || next[to] != 0 || slot[i] == 0) return false;
                    next[to] = slot[i];
                }
            for (uint32_t i = 0; i < 8; ++i) slot[i] = next[i];
        }
        uint32_t rank = 0;
        for (uint32_t i = 0; i < 8; ++i)
            if (h >> i & 1u) {
                if (slot[rank++] != i + 1) return false;
            }
        for (uint32_t i = rank; i < 8; ++i)
            if (slot[i] != 0) return false;
        if (kPack.count[h] != rank) return false;
    }
    return true;
}
static_assert(packsInOrder(), "pack steps");

// What half() finds in 16 raster bytes: byte j is bit j of the masks.
struct Half {
    __m128i slots;  // 16-bit lane i: one more than the value of the number ending at byte 2i or 2i + 1, else 0
    uint32_t has;   // bit i: lane i holds a number
    uint32_t valid; // bit j: a digit, space or line feed
    uint32_t digits;
};

// The 16 raster bytes in at[0], and in at[k] the bytes k places before each
// of them. An end is a byte that is not a digit, behind one; live marks the
// bytes whose ends count. The value comes from the last three digits. The
// bytes that at[1] to at[3] bring in from before the 16 must be digits or
// whitespace other than 255.
inline Half half(const __m128i at[4], __m128i live) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), slash = _mm_set1_epi8('/');
    const __m128i t0 = _mm_sub_epi8(at[0], _mm_set1_epi8('0'));
    const __m128i d0 = _mm_cmpeq_epi8(_mm_min_epu8(t0, _mm_set1_epi8(9)), t0);
    // Bytes before this one: a digit plus one, whitespace (all below '0') 0.
    const __m128i v1 = _mm_subs_epu8(at[1], slash), v2 = _mm_subs_epu8(at[2], slash);
    const __m128i v3 = _mm_subs_epu8(at[3], slash);
    const __m128i ends = _mm_andnot_si128(_mm_or_si128(d0, _mm_cmpeq_epi8(v1, zero)), live);
    // At an end the byte before is a digit: the tens are 0 where they are
    // whitespace, the hundreds also where the tens are. Both bytes of a
    // 16-bit lane at once: a digit times 10 or 25 stays inside its byte;
    // times 4 by two byte-wise doublings, wrapping at 256.
    const __m128i tens = _mm_subs_epu8(v2, one);
    const __m128i hundreds = _mm_subs_epu8(v3, _mm_or_si128(_mm_cmpeq_epi8(v2, zero), one));
    __m128i h = _mm_mullo_epi16(hundreds, opaqueVector(_mm_set1_epi16(25)));
    h = _mm_add_epi8(h, h);
    h = _mm_add_epi8(h, h);
    const __m128i values = _mm_add_epi8(_mm_add_epi8(v1, _mm_mullo_epi16(tens, opaqueVector(_mm_set1_epi16(10)))), h);
    // A 16-bit lane holds one end at most (an end is not behind an end):
    // times 257 puts the sum of its two bytes in the high byte.
    const __m128i atEnds = _mm_and_si128(values, ends);
    Half r;
    r.slots = _mm_srli_epi16(_mm_mullo_epi16(atEnds, opaqueVector(_mm_set1_epi16(257))), 8);
    const __m128i noEnd = _mm_cmpeq_epi16(ends, zero);
    r.has = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(noEnd, noEnd))) & 0xFFu;
    const __m128i spaces = _mm_or_si128(_mm_cmpeq_epi8(at[0], _mm_set1_epi8(' ')), _mm_cmpeq_epi8(at[0], _mm_set1_epi8('\n')));
    r.valid = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(d0, spaces)));
    r.digits = static_cast<uint32_t>(_mm_movemask_epi8(d0));
    return r;
}

// Tab and carriage return, the rest of the whitespace below '0', among the
// 16 bytes at p.
inline uint32_t otherSpaces(const uint8_t* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')))));
}

// at[] for the 16 bytes at p: from memory, which must hold p[-3]; or, at
// the start of the bytes, with non-digits standing for those before p.
inline void fromMemory(const uint8_t* p, __m128i at[4]) {
    for (int k = 0; k < 4; ++k) at[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - k));
}
inline void fromStart(const uint8_t* p, __m128i at[4]) {
    at[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    at[1] = _mm_slli_si128(at[0], 1);
    at[2] = _mm_slli_si128(at[0], 2);
    at[3] = _mm_slli_si128(at[0], 3);
}

inline __m128i packStep(__m128i w, const uint64_t* low, const uint64_t* high, int k) {
    const __m128i m = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low + k)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high + k)));
    const __m128i moved = _mm_and_si128(w, m);
    const __m128i kept = _mm_andnot_si128(m, w);
    switch (k) {
    case 0: return _mm_or_si128(kept, _mm_srli_epi64(moved, 8));
    case 1: return _mm_or_si128(kept, _mm_srli_epi64(moved, 16));
    default: return _mm_or_si128(kept, _mm_srli_epi64(moved, 32));
    }
}

} // namespace numberlanes

// The numbers ending in the 32 bytes at p, at the bytes that live marks
// (two halves), each stored as a byte from out on in their order; out[0]
// to out[15] may be written. False, having stored nothing, where a byte is
// neither digit nor whitespace other than 255, a number has four digits or
// more, or all 32 bytes are digits. Else *count numbers, and *digits the
// digit bytes. fromStart: p is the start of the bytes, or just behind a
// whitespace byte, and the bytes before p do not count; else p[-3] to p[-1]
// are digits or whitespace other than 255. runBefore: how many digits come
// just before p, exact up to 4 (a larger count may stand as 4 or more).
PNM_ALWAYS_INLINE bool takeNumberBlock(const uint8_t* p, bool fromStart, uint32_t runBefore, const __m128i live[2], uint8_t* out,
                            uint32_t* count, uint32_t* digits) {
    using namespace numberlanes;
    __m128i at[4];
    if (fromStart) {
        numberlanes::fromStart(p, at);
    } else {
        fromMemory(p, at);
    }
    const Half a = half(at, live[0]);
    fromMemory(p + 16, at);
    const Half b = half(at, live[1]);
    const uint32_t digitBytes = a.digits | b.digits << 16;
    if ((a.valid & b.valid) != 0xFFFFu && ((a.valid | otherSpaces(p)) & (b.valid | otherSpaces(p + 16))) != 0xFFFFu)
        return false;
    // Four digits in a row, here or going on from the digits before p.
    const uint32_t d = digitBytes;
    if (d == 0xFFFFFFFFu || (d & d >> 1 & d >> 2 & d >> 3) != 0 || runBefore + lowestBit(~d) >= 4)
        return false;

    const uint64_t* low = kPack.moves[a.has];
    const uint64_t* high = kPack.moves[b.has];
    __m128i w = _mm_packus_epi16(a.slots, b.slots); // slot i of the second half at byte 8 + i
    w = packStep(w, low, high, 0);
    w = packStep(w, low, high, 1);
    w = _mm_sub_epi8(packStep(w, low, high, 2), _mm_set1_epi8(1));
    const uint32_t first = kPack.count[a.has];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), w);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + first), _mm_unpackhi_epi64(w, w));
    *count = first + kPack.count[b.has];
    *digits = digitBytes;
    return true;
}

#endif // PNM_SSE2

#endif // PNM_NUMBER_LANES_H
