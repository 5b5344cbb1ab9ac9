// Whether a row's geometry fits its buffers. The drivers decide it once,
// right after the sizes are derived and before anything is allocated;
// readRows and writeRows take it as their precondition. A geometry fits
// when the bits per pixel are the ones its type is given, the width is not
// negative (nor, on save, the height) and every 32-bit size the row work
// relies on equals its exact value: a size that wrapped could be smaller
// than what a row decodes into, encodes from or reads. The image size, which
// no buffer depends on, may wrap.
#ifndef PNM_ROW_GEOMETRY_H
#define PNM_ROW_GEOMETRY_H

#include <stdint.h>

#include "pnm/ImageHeader.h"
#include "pnm/wrap.h"

namespace rowgeometry {

constexpr int64_t exactStride(int32_t bitsPerPixel, int32_t width) {
    return (static_cast<int64_t>(bitsPerPixel) * width + 31) / 32 * 4;
}

// Bytes of the row's data in the bitmap layout: what a row decodes into
// or is encoded from.
constexpr int64_t exactRowData(int32_t bitsPerPixel, int32_t width) {
    return (static_cast<int64_t>(bitsPerPixel) * width + 7) / 8;
}

// A 32-bit size that wraps as the header's fields do: the header reader and
// prepareSave derive bytesPerRow in it, and the fit checks below derive it
// again exactly, in 64 bits, to catch a value that wrapped.
struct Wrapping {
    int32_t value;
};
constexpr Wrapping operator+(Wrapping a, Wrapping b) { return {wrapAdd(a.value, b.value)}; }
constexpr Wrapping operator*(Wrapping a, Wrapping b) { return {wrapMul(a.value, b.value)}; }
constexpr Wrapping operator/(Wrapping a, Wrapping b) { return {divTrunc(a.value, b.value)}; }

// Load: the bytes of one row of the file, and so the most a row takes from
// the reader at once. P4 a bit a pixel in whole bytes, P5 and P6 bitsPerPixel a pixel;
// P1 at least a digit a pixel, P2 and P3 at least a digit and a separator a
// sample, which are no fewer than the row's sample bytes. In the arithmetic
// of Size: Wrapping for the header's field, a 64-bit integer for the exact
// value.
template <typename Size>
constexpr Size fileRowBytes(int32_t type, Size bitsPerPixel, Size width) {
    if (type == 1) return width;
    if (type == 4) return (width + Size{7}) / Size{8};
    return bitsPerPixel * width / Size{8};
}

// Save: the line buffer's size, which the save's size check holds each
// variant to; the P4 encoder builds its inverted row there, the plain ones
// format straight into the write block. In the arithmetic of Size, as above.
template <typename Size>
constexpr Size saveLineBytes(int32_t type, Size width) {
    switch (type) {
    case 1:
    case 2: return Size{2} * width;
    case 4: return (width + Size{7}) / Size{8};
    case 5: return width;
    default: return Size{3} * width; // 3, 6
    }
}

static_assert(fileRowBytes(4, Wrapping{1}, Wrapping{INT32_MAX}).value == -268435455, "a wrapped P4 row");
static_assert(fileRowBytes<int64_t>(4, 1, INT32_MAX) == 268435456, "the exact P4 row");
static_assert(fileRowBytes(6, Wrapping{48}, Wrapping{1 << 28}).value == 0, "a wrapped P6 row");

} // namespace rowgeometry

// The bits per pixel the header reader gives each type: 8 and 24 up to
// maxval 255, 16 and 48 above.
constexpr int32_t loadBitsPerPixel(int32_t type, uint32_t maxval) {
    const bool wide = maxval > 255;
    switch (type) {
    case 1:
    case 4: return 1;
    case 2:
    case 5: return wide ? 16 : 8;
    default: return wide ? 48 : 24; // 3, 6
    }
}

// Whether bits is what loadBitsPerPixel gives the type for some maxval.
constexpr bool loadBitsSuitType(int32_t type, int32_t bits) {
    return type >= 1 && type <= 6 && (bits == loadBitsPerPixel(type, 0) || bits == loadBitsPerPixel(type, 256));
}

// The bits per pixel prepareSave gives each type.
constexpr bool saveBitsSuitType(int32_t type, int32_t bits) {
    switch (type) {
    case 1:
    case 4: return bits == 1;
    case 2:
    case 5: return bits == 8;
    case 3:
    case 6: return bits == 24;
    default: return false;
    }
}

// Load: the strip row (rowStride bytes) holds the decoded row, and
// bytesPerRow, the most a row takes from the reader at once, is exact.
constexpr bool loadRowsFit(const ImageHeader& h) {
    if (!loadBitsSuitType(h.pnmType, h.bitsPerPixel) || h.width < 0) return false;
    if (h.rowStride != rowgeometry::exactStride(h.bitsPerPixel, h.width)) return false;
    return h.bytesPerRow == rowgeometry::fileRowBytes<int64_t>(h.pnmType, h.bitsPerPixel, h.width) &&
           rowgeometry::exactRowData(h.bitsPerPixel, h.width) <= h.rowStride;
}

// Save: the host's row buffer holds rowStride bytes, and the line buffer
// (bytesPerRow bytes) receives what the ASCII and bitmap encoders build.
constexpr bool saveRowsFit(const ImageHeader& h) {
    if (!saveBitsSuitType(h.pnmType, h.bitsPerPixel) || h.width < 0 || h.height < 0) return false;
    if (h.rowStride != rowgeometry::exactStride(h.bitsPerPixel, h.width)) return false;
    return h.bytesPerRow == rowgeometry::saveLineBytes<int64_t>(h.pnmType, h.width);
}

#endif // PNM_ROW_GEOMETRY_H
