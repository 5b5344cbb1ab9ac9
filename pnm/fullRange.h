// Samples of a maxval M below the full range, on the full range, rounded:
// v of 0..M is (255 v + M/2) / M of 0..255, or (65535 v + M/2) / M of
// 0..65535. A loaded 8-bit graymap's palette spans the range that way (its
// pixels stay the samples), a pixmap's samples are scaled, and a saved
// graymap whose palette is such a ramp keeps its maxval and indices.
#ifndef PNM_FULL_RANGE_H
#define PNM_FULL_RANGE_H

#include <stdint.h>

#include "abi/filter_abi.h"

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
// min(v, m). Built for one row at a time; m 0 gives all zeros, the clamp.
struct ByteScale {
    uint8_t of[256];
};

inline void makeByteScale(uint32_t m, ByteScale* scale) {
    for (uint32_t v = 0; v < 256; ++v) scale->of[v] = m == 0 ? 0 : rampLevel(v < m ? v : m, m);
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

#endif // PNM_FULL_RANGE_H
