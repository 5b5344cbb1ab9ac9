// prepareSave: checks the request's format code against its bits per pixel
// and describes the file to be written in the driver's cleared ImageHeader:
// type, format code, size, bits per pixel, bytesPerRow (the line buffer),
// for a pixmap maxValue 255 (its bytes are intensities 0..255, as the host
// shows them and a load fills them) and for a graymap maxValue and colorCount
// from the bitmap's palette; in *bytes what each fetched byte is written as
// (graymaps and bitmaps, from the palette, read before any callback).
// Returns RESULT_OK, RESULT_BITS_UNSUPPORTED, or the palette read's own code
// when it is not 1.
#include "kernel/kernel.h"
#include "pnm/fullRange.h"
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

// The bitmap's first entries, at most 256 of them, into palette; the count
// through *count. Returns the palette read's result, 1 on success.
int32_t readPalette(const SaveRequest* request, PaletteEntry palette[FLT_MAX_PALETTE], int32_t* count) {
    BitmapDescriptor* bitmap = request->bitmap;
    // Never more than the array holds: a larger paletteCount is saved from
    // its first 256 entries, and a negative one asks for none.
    int32_t n = bitmap->paletteCount;
    if (n > FLT_MAX_PALETTE) n = FLT_MAX_PALETTE;
    if (n < 0) n = 0;
    *count = n;
    return hostGetPalette(bitmap, 0, n, palette);
}

// Whether the count entries are the ramp a graymap of maxval count - 1
// loads with: their colour bytes exactly its levels.
bool isLoadedRamp(const PaletteEntry* palette, int32_t count) {
    if (count < 2) return false;
    const uint32_t m = asBits(count) - 1u;
    for (uint32_t i = 0; i <= m; ++i) {
        const PaletteEntry& e = palette[i];
        const uint8_t level = rampLevel(i, m);
        if (e.c[0] != level || e.c[1] != level || e.c[2] != level) return false;
    }
    return true;
}

// Whether the count entries are the plain ramp 0..count - 1 (entry i is
// gray i), which has always been saved as a graymap of maxval count - 1.
bool isPlainRamp(const PaletteEntry* palette, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const PaletteEntry& e = palette[i];
        if (e.c[0] != i || e.c[1] != i || e.c[2] != i) return false;
    }
    return true;
}

// A graymap: the file gets the gray values of the pixels' entries under
// maxval 255, so that it shows what the bitmap shows. The ramp of a loaded
// graymap keeps its maxval and its indices, so that the file is saved back
// as it was loaded, and a plain ramp 0..K keeps maxval K, as it always
// has (K of 1 or more). An index at or past the count is written as the
// maxval.
void grayValues(const PaletteEntry* palette, int32_t count, ImageHeader* h, SaveBytes* bytes) {
    uint8_t largest = 0;
    if (isLoadedRamp(palette, count)) {
        largest = static_cast<uint8_t>(count - 1);
        for (int32_t i = 0; i < count; ++i) bytes->of[i] = static_cast<uint8_t>(i);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            bytes->of[i] = grayOf(palette[i]);
            largest = bytes->of[i] > largest ? bytes->of[i] : largest;
        }
        // Any other palette's brightest gray is not white: a smaller maxval
        // would show it brightened. Nor is maxval 0 ever written (an all-black
        // ramp of one entry, or none): readers refuse it.
        if (largest == 0 || !isPlainRamp(palette, count)) largest = 255;
    }
    for (int32_t v = count; v < 256; ++v) bytes->of[v] = largest;
    h->maxValue = largest;
    // A ramp 0..maxval, as most are, is a clamp: no lookup a byte.
    bool clamp = true;
    for (uint32_t v = 0; v < 256; ++v) clamp = clamp && bytes->of[v] == (v < largest ? v : largest);
    bytes->table = !clamp;
    bytes->limit = largest;
}

} // namespace

int32_t prepareSave(const SaveRequest* request, ImageHeader* header, SaveBytes* bytes) {
    bytes->table = false;
    bytes->negative = false;
    bytes->limit = 255;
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
    if (v.bitsPerPixel == 24) {
        h.maxValue = 255;
        return RESULT_OK;
    }

    PaletteEntry palette[FLT_MAX_PALETTE] = {}; // nothing stale, whatever the kernel fills
    int32_t count = 0;
    const int32_t got = readPalette(request, palette, &count);
    if (got != 1) return got;
    if (v.bitsPerPixel == 1) {
        // A row's 1 is entry 1, which the file writes as white: a palette
        // whose entry 0 is the brighter has its bits complemented.
        bytes->negative = count >= 2 && grayOf(palette[0]) > grayOf(palette[1]);
        return RESULT_OK;
    }
    grayValues(palette, count, &h, bytes);
    h.colorCount = wrapAdd(h.maxValue, 1);
    return RESULT_OK;
}
