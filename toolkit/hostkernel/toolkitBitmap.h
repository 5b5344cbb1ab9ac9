// The stand-in toolkit's bitmap record, in C and C++. Its first member is the
// ABI's BitmapDescriptor, so the address the filter and the kernel receive
// is the address of the whole record; the palette and the pixels live behind
// it, where the filter never looks.
//
// The stand-in kernel's palette operations work on this record only. They
// know it by a magic word in the descriptor's first four bytes, which are
// the host's and which the filter never touches, so that nothing beyond a
// descriptor of another kind is read. For such a descriptor hostGetPalette
// answers KERNEL_NOT_TOOLKIT_BITMAP, which fltSave returns for a graymap,
// and hostSetPalette does nothing, so a load then leaves paletteCount as it
// was. A host that keeps its bitmaps in a record of its own needs a kernel
// that knows that record.
#ifndef TOOLKIT_BITMAP_H
#define TOOLKIT_BITMAP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "abi/filter_abi.h"

#define TOOLKIT_BITMAP_MAGIC 0x504E4D42u /* "PNMB" */

// hostGetPalette's failures; 1 is success.
enum {
    KERNEL_NOT_TOOLKIT_BITMAP = -200, // the descriptor does not open a ToolkitBitmap
    KERNEL_PALETTE_RANGE = -201,      // first or count negative, or past paletteCount
};

typedef struct ToolkitBitmap {
    BitmapDescriptor descriptor;           // first; host0[0..3] holds TOOLKIT_BITMAP_MAGIC
    PaletteEntry palette[FLT_MAX_PALETTE]; // the first descriptor.paletteCount are valid
    // The host's side, never read by the kernel or the filter: rows of
    // rowStride bytes, bitmap row 0 at pixels.
    int32_t bitsPerPixel;
    uint32_t rowStride;
    uint8_t* pixels;
    void* hostData; // for the host's callbacks, which receive the descriptor
} ToolkitBitmap;

FLT_STATIC_ASSERT(offsetof(ToolkitBitmap, descriptor) == 0, "the descriptor opens the record");

// A record with no palette and no pixels, top-down; the caller sets the
// size, the bits per pixel and the pixel buffer.
static inline void toolkitBitmapInit(ToolkitBitmap* bitmap) {
    const uint32_t magic = TOOLKIT_BITMAP_MAGIC;
    memset(bitmap, 0, sizeof *bitmap);
    memcpy(bitmap->descriptor.host0, &magic, sizeof magic);
    bitmap->descriptor.rowOrder = ROW_ORDER_TOP_DOWN;
}

// The record behind a descriptor, or null when it is not one (never
// initialised, or cleared).
static inline ToolkitBitmap* toolkitBitmapOf(BitmapDescriptor* descriptor) {
    uint32_t magic = 0;
    if (descriptor) memcpy(&magic, descriptor->host0, sizeof magic);
    return magic == TOOLKIT_BITMAP_MAGIC ? (ToolkitBitmap*)descriptor : NULL;
}

#endif // TOOLKIT_BITMAP_H
