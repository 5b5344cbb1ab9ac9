// Whether a row's geometry fits its buffers. Width, height and maxval come
// from an untrusted file (or from the host on save) and the size formulas
// wrap at 32 bits, so a wrapped row stride or buffer size can be smaller than
// what a row decodes into, encodes from or reads. These checks run once,
// right after the sizes are derived and before anything is allocated: a
// geometry fits when the width is not negative and every 32-bit size the
// row work relies on equals its exact value. Every image whose sizes did not
// wrap passes, whatever its image size (which no buffer depends on).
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

// Load: the strip row (rowStride bytes) holds the decoded row, and the read
// buffer (bytesPerRow bytes) holds the largest read a row makes.
constexpr bool loadRowsFit(const ImageHeader& h) {
    if (h.width < 0) return false;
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
    if (h.width < 0) return false;
    if (h.rowStride != rowgeometry::exactStride(h.bitsPerPixel, h.width)) return false;
    int64_t exactBytesPerRow = 0;
    switch (h.pnmType) {
    case 1:
    case 2: exactBytesPerRow = 2 * static_cast<int64_t>(h.width); break;
    case 4: exactBytesPerRow = (static_cast<int64_t>(h.width) + 7) / 8; break;
    case 5: exactBytesPerRow = h.width; break;
    default: exactBytesPerRow = 3 * static_cast<int64_t>(h.width); break;
    }
    return h.bytesPerRow == exactBytesPerRow;
}

#endif // PNM_ROW_GEOMETRY_H
