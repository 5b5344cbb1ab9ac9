// The host's conversion of a loaded row to the 1, 8 or 24 bits per pixel
// that a save format takes. The filter loads every file at full range: an
// 8-bit graymap's pixels are palette indices whose entries span 0..255, a
// 16-bit graymap's samples lie in the bitmap's gray window 0..maxval, and a
// pixmap's samples are on 0..255 or 0..65535. So 8-bit sources go through
// their palette (to 8 bits the rows and the palette as they are, which the
// filter saves back with the file's maxval), 16-bit samples are scaled to 8
// bits by their window or 65535, gray becomes colour, colour becomes gray by
// luma, and anything becomes 1 bit by a mid-gray threshold (1 is white).
// Every conversion is row-local; what it needs of the whole image (the
// window, the palette) is known before the first row arrives.
#ifndef PNMHOST_ROW_CONVERT_H
#define PNMHOST_ROW_CONVERT_H

#include <cstdint>

#include "toolkit/host/image.h"

struct RowConversion {
    int32_t sourceBits = 0, targetBits = 0, width = 0;
    bool lowByteFirst = false;
    uint32_t maxval16 = 1; // the top of 16-bit samples: a graymap's window, a pixmap's 65535
    int32_t paletteCount = 0; // of an 8-bit source, 0..256
    PaletteEntry palette[FLT_MAX_PALETTE] = {};
    uint32_t targetStride = 0;
};

// Once the source's palette is set (RowSink::begin).
RowConversion planConversion(const SourceImage& source, int32_t targetBits, uint32_t targetStride);

// One source row into `out`, targetStride bytes; the padding is zeroed.
void convertRow(const RowConversion& plan, const uint8_t* in, uint8_t* out);

// The target's palette, returning its count: for 8 bits the source's own
// palette (an 8-bit source) or the ramp 0..255, black and white for 1 bit,
// none for 24.
int32_t targetPalette(const RowConversion& plan, PaletteEntry entries[FLT_MAX_PALETTE]);

// The colour an 8-bit bitmap's pixel v shows: its palette entry, or, past
// the palette, the brightest entry's gray (white when there is none).
void paletteColour(const PaletteEntry* palette, int32_t count, uint8_t v, uint8_t rgb[3]);

#endif // PNMHOST_ROW_CONVERT_H
