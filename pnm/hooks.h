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

[[nodiscard]] int32_t readHeader(FileReader* in, ImageHeader* header);
[[nodiscard]] int32_t buildPalette(ImageHeader* header, PaletteBlock* palette);
[[nodiscard]] int32_t readRows(FileReader* in, ImageHeader* header, uint8_t* strip);
[[nodiscard]] int32_t prepareSave(const SaveRequest* request, ImageHeader* header);
[[nodiscard]] int32_t writeHeader(ImageHeader* header, FltHandle file);
[[nodiscard]] int32_t writeRows(const uint8_t* rowBuffer, uint8_t* lineBuffer, FileWriter* out,
                                const ImageHeader* header);

#endif // PNM_HOOKS_H
