// The six hooks of the PNM codec. Each takes the driver's ImageHeader (with
// the file's reader or writer, a file handle, buffers, the palette block or
// the request) and returns a result code.
#ifndef PNM_HOOKS_H
#define PNM_HOOKS_H

#include <stdint.h>

#include "abi/filter_abi.h"
#include "pnm/ImageHeader.h"
#include "pnm/fileReader.h"
#include "pnm/fileWriter.h"

// The load driver's palette: entry i is the colour of pixel value i; only the
// first entryCount entries reach the host, and only when it is above 0.
struct PaletteBlock {
    ImageHeader* header;
    PaletteEntry entries[FLT_MAX_PALETTE];
    int32_t entryCount;
};

// What a save writes for each byte v the host's rows hold, as prepareSave
// derives it from the bitmap's palette: a graymap pixel's gray value (or its
// index, when the palette is the ramp of the maxval written), a bitmap's bits
// complemented when its palette has white first. The save driver applies it,
// with the negative when asked, to every fetched strip.
struct SaveBytes {
    bool table;     // v is written as of[v]
    bool negative;  // else as limit - min(v, limit); without it as min(v, limit)
    uint8_t limit;
    uint8_t of[256];
};

[[nodiscard]] int32_t readHeader(FileReader* in, ImageHeader* header);
[[nodiscard]] int32_t buildPalette(ImageHeader* header, PaletteBlock* palette);
[[nodiscard]] int32_t readRows(FileReader* in, ImageHeader* header, uint8_t* strip);
[[nodiscard]] int32_t prepareSave(const SaveRequest* request, ImageHeader* header, SaveBytes* bytes);
[[nodiscard]] int32_t writeHeader(ImageHeader* header, FltHandle file);
[[nodiscard]] int32_t writeRows(const uint8_t* rowBuffer, uint8_t* lineBuffer, FileWriter* out,
                                const ImageHeader* header);

#endif // PNM_HOOKS_H
