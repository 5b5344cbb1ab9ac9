// Whether a row's geometry fits its buffers. The drivers decide it once,
// right after the sizes are derived and before anything is allocated;
// readRows and writeRows take it as their precondition. A geometry fits
// when the bits per pixel are the ones its type is given, the width is not
// negative (nor, on save, the height) and every 32-bit size the row work relies on equals its exact
// value: a size that wrapped could be smaller than what a row decodes into,
// encodes from or reads. The image size, which no buffer depends on, may wrap.
#ifndef PNM_ROW_GEOMETRY_H
#define PNM_ROW_GEOMETRY_H

#include <stdint.h>

#include "pnm/ImageHeader.h"

namespace rowgeometry {

constexpr int64_t exactStride(int32_t bitsPerPixel, int32_t width) {
    return (static_cast<int64_t>(bitsPerPixel) * width + 31) / 32 * 4;
}

// Bytes of the row's data in the bitmap layout: what a row decodes into
// or is encoded from.
constexpr int64_t exactRowData(int32_t bitsPerPixel, int32_t width) {
    return (static_cast<int64_t>(bitsPerPixel) * width + 7) / 8;
}

} // namespace rowgeometry

// The bits per pixel the header reader gives each type: 8 and 24 up to
// maxval 255, 16 and 48 above.
constexpr bool loadBitsSuitType(int32_t type, int32_t bits) {
    switch (type) {
    case 1:
    case 4: return bits == 1;
    case 2:
    case 5: return bits == 8 || bits == 16;
    case 3:
    case 6: return bits == 24 || bits == 48;
    default: return false;
    }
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

// Load: the strip row (rowStride bytes) holds the decoded row, and the read
// buffer (bytesPerRow bytes) holds the largest read a row makes.
constexpr bool loadRowsFit(const ImageHeader& h) {
    if (!loadBitsSuitType(h.pnmType, h.bitsPerPixel) || h.width < 0) return false;
    if (h.rowStride != rowgeometry::exactStride(h.bitsPerPixel, h.width)) return false;
    int64_t exactBytesPerRow = 0;
    if (h.pnmType == 1)
        exactBytesPerRow = h.width;
    else if (h.pnmType == 4)
        exactBytesPerRow = (static_cast<int64_t>(h.width) + 7) / 8;
    else
        exactBytesPerRow = static_cast<int64_t>(h.bitsPerPixel) * h.width / 8;
    return h.bytesPerRow == exactBytesPerRow && rowgeometry::exactRowData(h.bitsPerPixel, h.width) <= h.rowStride;
}

// Save: the host's row buffer holds rowStride bytes, and the line buffer
// (bytesPerRow bytes) receives what the ASCII and bitmap encoders build.
constexpr bool saveRowsFit(const ImageHeader& h) {
    if (!saveBitsSuitType(h.pnmType, h.bitsPerPixel) || h.width < 0 || h.height < 0) return false;
    if (h.rowStride != rowgeometry::exactStride(h.bitsPerPixel, h.width)) return false;
    int64_t exactBytesPerRow = 0;
    switch (h.pnmType) {
    case 1:
    case 2: exactBytesPerRow = 2 * static_cast<int64_t>(h.width); break;
    case 4: exactBytesPerRow = (static_cast<int64_t>(h.width) + 7) / 8; break;
    case 5: exactBytesPerRow = h.width; break;
    default: exactBytesPerRow = 3 * static_cast<int64_t>(h.width); break; // 3, 6
    }
    return h.bytesPerRow == exactBytesPerRow;
}

#endif // PNM_ROW_GEOMETRY_H
