// The host's conversion of a loaded row to the 1, 8 or 24 bits per pixel
// that a save format takes: 16-bit samples scaled to 8 bits with the
// maxval, gray to colour, colour to gray by luma, anything to 1 bit by a
// mid-gray threshold (1 is white). Every conversion is row-local; what it
// needs of the whole image (the maxval, the palette) is known before the
// first row arrives.
#ifndef PNMHOST_ROW_CONVERT_H
#define PNMHOST_ROW_CONVERT_H

#include <cstdint>

#include "toolkit/host/image.h"

struct RowConversion {
    int32_t sourceBits = 0, targetBits = 0, width = 0;
    bool lowByteFirst = false;
    uint32_t maxval16 = 1; // the scale of 16-bit samples
    int32_t m8 = 255;      // the largest value an 8-bit sample stands for: the saved maxval
    uint32_t targetStride = 0;
};

// Once the source's palette is set (RowSink::begin).
RowConversion planConversion(const SourceImage& source, int32_t targetBits, uint32_t targetStride);

// One source row into `out`, targetStride bytes; the padding is zeroed.
void convertRow(const RowConversion& plan, const uint8_t* in, uint8_t* out);

// The target's palette, returning its count: a gray ramp up to m8 for 8
// bits (the filter saves its largest entry as the maxval), black and white
// for 1 bit, none for 24.
int32_t targetPalette(const RowConversion& plan, PaletteEntry entries[FLT_MAX_PALETTE]);

// The largest colour component of an 8-bit bitmap's palette, or the file's
// maxval (at most 255) when it has none.
int32_t paletteMaxval(const ToolkitBitmap& bitmap, int32_t maxval);

#endif // PNMHOST_ROW_CONVERT_H
