// The one gate of the vector paths and the compiler extensions they use.
// PNM_SSE2 is 1 where SSE2 may be used: GCC and Clang say so with __SSE2__,
// MSVC with _M_X64 (always) or _M_IX86_FP >= 2 (/arch:SSE2 and above).
// PNM_SCALAR forces the byte-by-byte paths, which then get tested too. Each
// extension below has a portable meaning and one form per compiler.
#ifndef PNM_SIMD_H
#define PNM_SIMD_H

#include <stdint.h>

#if !defined(PNM_SCALAR) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define PNM_SSE2 1
#include <emmintrin.h>
#else
#define PNM_SSE2 0
#endif

// The 32-bit Windows DLL (its sources compiled with PNM_DLL) is built for
// SSE2 (every x86 processor of the last twenty years has it, Windows 8 and
// later require it): a build that lost the flag would silently take the
// byte-by-byte paths.
#if !PNM_SSE2 && !defined(PNM_SCALAR) && defined(PNM_DLL) && (defined(__i386__) || defined(_M_IX86))
#error "the i686 filter is built with SSE2 (-msse2, /arch:SSE2) or with PNM_SCALAR"
#endif

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// Inlined even where the compiler's size estimate says no: the block
// decoder's body is large, and a call per 32 bytes costs more than it does.
#if defined(_MSC_VER)
#define PNM_ALWAYS_INLINE __forceinline
#else
#define PNM_ALWAYS_INLINE __attribute__((always_inline)) inline
#endif

// The index of the lowest set bit of x, which is not 0.
inline uint32_t lowestBit(uint32_t x) {
#if defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward(&index, x);
    return static_cast<uint32_t>(index);
#else
    return static_cast<uint32_t>(__builtin_ctz(x));
#endif
}

// The index of the highest set bit of x, which is not 0.
inline uint32_t highestBit(uint32_t x) {
#if defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanReverse(&index, x);
    return static_cast<uint32_t>(index);
#else
    return 31u - static_cast<uint32_t>(__builtin_clz(x));
#endif
}

// The zero bits above the highest set bit of x; 32 for 0.
inline uint32_t leadingZeros(uint32_t x) { return x == 0 ? 32u : 31u - highestBit(x); }

// The bits set in x, counted in the register by every compiler alike (the
// host's block scans count numbers with it): GCC's __builtin_popcount is a
// call into libgcc where the target lacks the POPCNT instruction (baseline
// x86 and x86-64), and MSVC's __popcnt needs that instruction, which SSE2
// does not bring.
inline uint32_t bitCount(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    return (((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

#if PNM_SSE2
// x, hidden from constant folding: an empty asm the value must pass
// through. Without it the compiler rewrites the multiplications by these
// constants into longer sequences, about 6 % more instructions in the P3
// decoder (5.8 to 6.2 %, measured). MSVC's x86 compiler has no GNU asm; there x passes as
// it is.
inline __m128i opaqueVector(__m128i x) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+x"(x));
#endif
    return x;
}
#endif

#endif // PNM_SIMD_H
