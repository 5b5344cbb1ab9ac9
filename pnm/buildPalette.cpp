// buildPalette: the palette a loaded image's bitmap receives, in the block's
// entries (all 256 cleared first) and entryCount: black and white for a
// bitmap, for an 8-bit graymap colorCount levels that span 0..255 as its
// samples 0..maxValue do (the pixels stay the samples), none
// (entryCount 0, as the caller set it) for a pixmap, a 16-bit graymap or an
// unknown type. Returns RESULT_OK in every case.
#include "kernel/kernel.h"
#include "pnm/fullRange.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"

int32_t buildPalette(ImageHeader* header, PaletteBlock* palette) {
    hostFill(palette->entries, 0, sizeof palette->entries);
    switch (header->pnmType) {
    case 1:
    case 4: {
        PaletteEntry& white = palette->entries[1];
        white.c[0] = white.c[1] = white.c[2] = 255;
        palette->entryCount = header->colorCount;
        break;
    }
    case 2:
    case 5: {
        const int32_t count = header->colorCount;
        if (count > FLT_MAX_PALETTE) break; // 16-bit samples: no palette
        // A record whose count is negative has no palette, and the count
        // stays within 0..256 as the block promises.
        if (count <= 0) {
            palette->entryCount = 0;
            break;
        }
        // A maxval of 0 that the driver did not adjust has the one entry 0;
        // a count past the maxval (not one the header reader gives) is white.
        const int32_t m = header->maxValue;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t level = m < 1 ? 0 : i >= m ? 255 : rampLevel(asBits(i), asBits(m));
            palette->entries[i].c[0] = palette->entries[i].c[1] = palette->entries[i].c[2] = level;
        }
        palette->entryCount = count;
        break;
    }
    case 3:
    case 6:
        palette->entryCount = 0;
        break;
    default:
        break;
    }
    return RESULT_OK;
}
