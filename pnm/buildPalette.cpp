// buildPalette: the palette that the bitmap of a loaded image receives.
//
// Reads the header's pnmType and colorCount; writes the block's 256 entries
// (always cleared first, so every fourth byte and every entry past the count
// are 0) and its entryCount. A bitmap gets black and white, an 8-bit graymap
// the unstretched ramp 0..colorCount-1 (entry i holds i), a pixmap and a
// 16-bit graymap no palette. The caller has set entryCount to 0; a graymap
// with more than 256 colours and an unknown type leave it there.
// Returns RESULT_OK in every case.
#include "kernel/kernel.h"
#include "pnm/hooks.h"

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
        // A wrapped maxval can make the count negative; such an image has no
        // palette, and the count stays within 0..256 as the block promises.
        if (count <= 0) {
            palette->entryCount = 0;
            break;
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t level = static_cast<uint8_t>(i);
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
