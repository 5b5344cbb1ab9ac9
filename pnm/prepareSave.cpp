// prepareSave: checks the request's format code against its bits per pixel
// and describes the file to be written in the driver's cleared ImageHeader:
// type, format code, size, bits per pixel, bytesPerRow (the line buffer),
// for a pixmap maxValue 255 (its bytes are intensities 0..255, as the host
// shows them and a load of a maxval-255 file fills them) and for a graymap
// maxValue and colorCount from the bitmap's palette.
// Returns RESULT_OK, RESULT_BITS_UNSUPPORTED, or the palette read's own code
// when it is not 1.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"

namespace {

struct Variant {
    int32_t pnmType;
    int32_t bitsPerPixel;
};

// Indexed by formatCode - FMT_PBM_ASCII.
constexpr Variant kVariants[] = {{1, 1}, {4, 1}, {2, 8}, {5, 8}, {3, 24}, {6, 24}};

// Raises the header's maxValue to the largest colour component of the
// bitmap's first entries; returns the palette read's result, 1 on success.
int32_t maxvalFromPalette(const SaveRequest* request, ImageHeader* h) {
    BitmapDescriptor* bitmap = request->bitmap;
    // Never more than the array holds: a larger paletteCount is saved from
    // its first 256 entries, and a negative one asks for none.
    int32_t count = bitmap->paletteCount;
    if (count > FLT_MAX_PALETTE) count = FLT_MAX_PALETTE;
    if (count < 0) count = 0;

    PaletteEntry palette[FLT_MAX_PALETTE] = {}; // nothing stale, whatever the kernel fills
    const int32_t got = hostGetPalette(bitmap, 0, count, palette);
    if (got != 1) return got;

    uint8_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PaletteEntry& e = palette[i];
        uint8_t m = e.c[0] > e.c[1] ? e.c[0] : e.c[1];
        m = m > e.c[2] ? m : e.c[2];
        largest = m > largest ? m : largest;
    }
    if (largest > h->maxValue) h->maxValue = largest;
    return 1;
}

} // namespace

int32_t prepareSave(const SaveRequest* request, ImageHeader* header) {
    const BitmapDescriptor* bitmap = request->bitmap;
    ImageHeader& h = *header;
    h.dataOffset = 0;
    h.colorOrder = COLOR_ORDER_DEFAULT;
    h.rowOrder = ROW_ORDER_TOP_DOWN;
    h.formatCode = request->formatCode;
    h.width = bitmap->width;
    h.height = bitmap->height;

    if (h.formatCode < FMT_PBM_ASCII || h.formatCode > FMT_PPM_RAW) return RESULT_BITS_UNSUPPORTED;
    const Variant& v = kVariants[h.formatCode - FMT_PBM_ASCII];
    if (request->bitsPerPixel != v.bitsPerPixel) return RESULT_BITS_UNSUPPORTED;

    h.pnmType = v.pnmType;
    h.bitsPerPixel = v.bitsPerPixel;
    h.bytesPerRow = rowgeometry::saveLineBytes(v.pnmType, rowgeometry::Wrapping{h.width}).value; // saveRowsFit catches a wrap
    if (v.bitsPerPixel == 1) h.colorCount = 2;
    if (v.bitsPerPixel == 24) h.maxValue = 255;
    if (v.bitsPerPixel != 8) return RESULT_OK;

    const int32_t got = maxvalFromPalette(request, &h);
    if (got != 1) return got;
    h.colorCount = wrapAdd(h.maxValue, 1);
    return RESULT_OK;
}
