// 32-bit size arithmetic that wraps on purpose. Every + and x on a dimension
// goes through these: they work in uint32_t, where wrapping is defined, and
// only convert back to the signed field afterwards.
#ifndef PNM_WRAP_H
#define PNM_WRAP_H

#include <stdint.h>

constexpr uint32_t asBits(int32_t v) { return static_cast<uint32_t>(v); }
// Two's-complement reinterpretation, defined for every uint32_t.
constexpr int32_t asSigned(uint32_t v) {
    return v <= 0x7FFFFFFFu ? static_cast<int32_t>(v) : static_cast<int32_t>(v - 0x80000000u) - 0x7FFFFFFF - 1;
}
constexpr int32_t wrapAdd(int32_t a, int32_t b) { return asSigned(asBits(a) + asBits(b)); }
constexpr int32_t wrapMul(int32_t a, int32_t b) { return asSigned(asBits(a) * asBits(b)); }
// A signed division that truncates toward zero; never called with
// INT32_MIN / -1, since the divisors are small positive constants.
constexpr int32_t divTrunc(int32_t a, int32_t b) { return a / b; }

// ((bitsPerPixel x width + 31) / 32) x 4 in unsigned 32-bit arithmetic.
constexpr uint32_t rowStrideOf(int32_t bitsPerPixel, int32_t width) {
    return ((asBits(bitsPerPixel) * asBits(width) + 31u) >> 3) & ~3u;
}

static_assert(asSigned(0xFFFFFFFFu) == -1, "wrap");
static_assert(asSigned(0x80000000u) == INT32_MIN, "wrap");
static_assert(wrapMul(10, 429496730) == 4, "wrap");
static_assert(wrapAdd(INT32_MAX, 1) == INT32_MIN, "wrap");
static_assert(rowStrideOf(1, 1) == 4 && rowStrideOf(1, 33) == 8 && rowStrideOf(48, 3) == 20, "stride");
static_assert(rowStrideOf(24, 178956971) == 4, "a wrapped stride");
static_assert(rowStrideOf(8, 65536) * 65536u == 0, "image size wraps to 0");

#endif // PNM_WRAP_H
