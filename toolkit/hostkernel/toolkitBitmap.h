// The stand-in host's bitmap record. Its first member is the ABI's
// BitmapDescriptor, so the address the filter and the kernel receive is the
// address of the whole record; the palette and the pixels live behind it,
// where the filter never looks. The kernel's palette operations accept this
// record only (they check its magic word).
#ifndef TOOLKIT_BITMAP_H
#define TOOLKIT_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Common/filter_abi.h"

constexpr uint32_t kToolkitBitmapMagic = 0x504E4D42; // "PNMB"

struct ToolkitBitmap {
    BitmapDescriptor descriptor; // first: see above
    uint32_t magic;              // kToolkitBitmapMagic
    PaletteEntry palette[FLT_MAX_PALETTE]; // the first descriptor.paletteCount are valid
    // The host's side: rows of rowStride bytes, bitmap row 0 at pixels.
    int32_t bitsPerPixel;
    uint32_t rowStride;
    uint8_t* pixels;
    void* hostData; // the running command's state, for its callbacks
};

static_assert(offsetof(ToolkitBitmap, descriptor) == 0, "the descriptor opens the record");

// A record with no palette and no pixels, top-down; the caller sets the
// size, the bits per pixel and the pixel buffer.
inline void toolkitBitmapInit(ToolkitBitmap* bitmap) {
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->magic = kToolkitBitmapMagic;
    bitmap->descriptor.rowOrder = ROW_ORDER_TOP_DOWN;
}

// The record behind a descriptor the kernel is given. The host hands out
// only ToolkitBitmap records; the magic word catches one never initialised
// (or cleared), for which this gives null.
inline ToolkitBitmap* toolkitBitmapOf(BitmapDescriptor* descriptor) {
    auto* bitmap = reinterpret_cast<ToolkitBitmap*>(descriptor);
    return bitmap && bitmap->magic == kToolkitBitmapMagic ? bitmap : nullptr;
}

#endif // TOOLKIT_BITMAP_H
