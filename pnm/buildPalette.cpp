// buildPalette: the palette a loaded image's bitmap receives, in the block's
// entries (all 256 cleared first) and entryCount: black and white for a
// bitmap, the unstretched ramp 0..colorCount-1 for an 8-bit graymap, none
// (entryCount 0, as the caller set it) for a pixmap, a 16-bit graymap or an
// unknown type. Returns RESULT_OK in every case.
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
        // A record whose count is negative has no palette, and the count
        // stays within 0..256 as the block promises.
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
