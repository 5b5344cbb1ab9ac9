/*
 * Turns rows of a loaded image at 1, 8, 16, 24 or 48 bits per pixel into rows at 1, 8 or 24 bits.
 * planConversion copies out of the source what the rows need, and convertRow picks a small reader
 * by source depth and hands it to emit, which writes the target depth. Rows that stay at 1 or 8
 * bits are copied without emit, so an 8-bit copy is only right together with the palette that
 * targetPalette returns for the same plan. The plan is not changed by a conversion, so rows can
 * come in any order.
 */
#include "toolkit/host/rowConvert.h"

#include <algorithm>
#include <cstring>

#include "pnm/rowGeometry.h"

namespace {

int32_t clampTo(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The weights add up to 1000 and the 500 rounds to nearest, so a gray colour keeps its value: 77
// in all three gives (77000 + 500) / 1000 = 77. The result cannot pass 255.
uint8_t luma(const uint8_t* rgb) {
    return static_cast<uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

uint8_t scaled(const uint8_t* sample, bool lowByteFirst, uint32_t maxval16) {
    const uint32_t v = lowByteFirst ? sample[0] | sample[1] << 8 : sample[0] << 8 | sample[1];
    // Without this limit a sample above maxval16 would give a quotient above 255, which the cast
    // would wrap to a dark value.
    const uint64_t limited = v < maxval16 ? v : maxval16;
    // Half the divisor is added to round to nearest: 512 of 1023 gives (130560 + 511) / 1023 =
    // 128. maxval16 must not be 0, which planConversion ensures.
    return static_cast<uint8_t>((limited * 255 + maxval16 / 2) / maxval16);
}

// The source's pixels as 8-bit samples: gray() for the gray sources, rgb()
// for the colour ones.
struct Bits1 {
    static constexpr bool kColour = false;
    const uint8_t* in;
    // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by 5.
    uint8_t gray(int32_t x) const { return (in[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0; }
};
struct Bits8 {
    static constexpr bool kColour = true;
    const uint8_t* in;
    const RowConversion* plan;
    void rgb(int32_t x, uint8_t* out) const { paletteColour(plan->palette, plan->paletteCount, in[x], out); }
};
struct Bits16 {
    static constexpr bool kColour = false;
    const uint8_t* in;
    bool low;
    uint32_t maxval16;
    uint8_t gray(int32_t x) const { return scaled(in + 2 * static_cast<size_t>(x), low, maxval16); }
};
struct Bits24 {
    static constexpr bool kColour = true;
    const uint8_t* in;
    void rgb(int32_t x, uint8_t* out) const {
        const uint8_t* p = in + 3 * static_cast<size_t>(x);
        for (int i = 0; i < 3; ++i) out[i] = p[i];
    }
};
struct Bits48 {
    static constexpr bool kColour = true;
    const uint8_t* in;
    bool low;
    uint32_t maxval16;
    void rgb(int32_t x, uint8_t* out) const {
        const uint8_t* p = in + 6 * static_cast<size_t>(x);
        for (int i = 0; i < 3; ++i) out[i] = scaled(p + 2 * i, low, maxval16);
    }
};

template <class Source> uint8_t grayOf(const Source& s, int32_t x) {
    // A gray reader has no rgb() and a colour reader no gray(), so this must stay a compile-time
    // choice: a plain if would not compile.
    if constexpr (Source::kColour) {
        uint8_t c[3];
        s.rgb(x, c);
        return luma(c);
    } else {
        return s.gray(x);
    }
}

// The rows were zeroed: 1-bit targets set bits only.
template <class Source> void emit(const RowConversion& p, const Source& s, uint8_t* out) {
    const int32_t w = p.width;
    if (p.targetBits == 24) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* o = out + 3 * static_cast<size_t>(x);
            if constexpr (Source::kColour)
                s.rgb(x, o);
            else
                o[0] = o[1] = o[2] = s.gray(x);
        }
    } else if (p.targetBits == 8) {
        for (int32_t x = 0; x < w; ++x) out[x] = grayOf(s, x);
    } else {
        // Doubling puts the threshold between 127 (254, black) and 128 (256, white).
        for (int32_t x = 0; x < w; ++x)
            if (2 * grayOf(s, x) > 255) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | 0x80 >> (x & 7));
    }
}

} // namespace

void paletteColour(const PaletteEntry* palette, int32_t count, uint8_t v, uint8_t rgb[3]) {
    if (v < count) {
        for (int i = 0; i < 3; ++i) rgb[i] = palette[v].c[i];
        return;
    }
    // An empty palette starts at white and skips the loop; otherwise the search for the brightest
    // luma starts at 0.
    uint8_t top = count > 0 ? 0 : 255;
    for (int32_t i = 0; i < count; ++i) top = std::max(top, luma(palette[i].c));
    rgb[0] = rgb[1] = rgb[2] = top;
}

RowConversion planConversion(const SourceImage& source, int32_t targetBits, uint32_t targetStride) {
    RowConversion p;
    p.sourceBits = source.bitsPerPixel();
    p.targetBits = targetBits;
    p.width = source.width();
    p.lowByteFirst = source.lowByteFirst();
    if (p.sourceBits == 16) {
        const int32_t window = source.bitmap.descriptor.grayMaxValue;
        // A window of 0 or less becomes 1, as scaled() divides by it.
        p.maxval16 = window > 0 ? static_cast<uint32_t>(window) : 1u;
    } else {
        p.maxval16 = 65535;
    }
    if (p.sourceBits == 8) {
        // paletteColour reads every entry below the count, so the count must not pass the size of
        // the plan's array.
        p.paletteCount = clampTo(source.bitmap.descriptor.paletteCount, 0, FLT_MAX_PALETTE);
        std::memcpy(p.palette, source.bitmap.palette, sizeof p.palette);
    }
    p.targetStride = targetStride;
    return p;
}

void convertRow(const RowConversion& p, const uint8_t* in, uint8_t* out) {
    std::memset(out, 0, p.targetStride);
    switch (p.sourceBits) {
    case 1:
        if (p.targetBits == 1) // white stays white: the row as it is
            std::memcpy(out, in, static_cast<size_t>(rowgeometry::exactRowData(1, p.width)));
        else
            emit(p, Bits1{in}, out);
        break;
    case 8:
        if (p.targetBits == 8) // the indices, saved through the same palette
            std::memcpy(out, in, static_cast<size_t>(p.width));
        else
            emit(p, Bits8{in, &p}, out);
        break;
    case 16: emit(p, Bits16{in, p.lowByteFirst, p.maxval16}, out); break;
    case 24: emit(p, Bits24{in}, out); break;
    default: emit(p, Bits48{in, p.lowByteFirst, p.maxval16}, out); break;
    }
}

int32_t targetPalette(const RowConversion& p, PaletteEntry entries[FLT_MAX_PALETTE]) {
    // The later branches rely on this: entry 0 stays black for 1 bit, and entries beyond a
    // returned count are zero.
    std::memset(entries, 0, FLT_MAX_PALETTE * sizeof *entries);
    if (p.targetBits == 8 && p.sourceBits == 8) {
        std::memcpy(entries, p.palette, FLT_MAX_PALETTE * sizeof *entries);
        return p.paletteCount;
    }
    if (p.targetBits == 8) {
        for (int32_t i = 0; i < FLT_MAX_PALETTE; ++i)
            entries[i].c[0] = entries[i].c[1] = entries[i].c[2] = static_cast<uint8_t>(i);
        return FLT_MAX_PALETTE;
    }
    if (p.targetBits == 1) {
        entries[1].c[0] = entries[1].c[1] = entries[1].c[2] = 255;
        return 2;
    }
    return 0;
}
