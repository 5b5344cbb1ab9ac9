// fltLoad: loads the named PNM file into the host's bitmap, one strip (one
// row) per deliverRows call, top row first; a strip's alignment bytes, and a
// P1 row's spare bits, are 0. Of the bitmap it writes only the gray window
// (16-bit graymaps), the colour and row order and the palette. The file is
// read once, front to back from its start, in reads of FILE_BLOCK_BYTES
// into the read block, from which the header reader and the row decoders
// take their bytes. A hook's failure, and a rewind that fails or answers
// another position, is RESULT_BAD_FORMAT; a callback's value passes
// through. Releases the read block, the strip buffer and the file, in this
// order.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/loadedMaxval.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"
#include "abi/filter_abi.h"

static constexpr char16_t kSourceTag[] = u"fltLoad.cpp";

namespace {

// The header parsed and completed with the bitmap row geometry, the bitmap's
// gray window and palette set. Fails with RESULT_BAD_FORMAT.
int32_t describe(const LoadRequest* request, FileReader* in, ImageHeader* h) {
    h->pageNumber = request->options->pageNumber;
    if (readHeader(in, h) != RESULT_OK) return RESULT_BAD_FORMAT;
    if (h->rowsPerStrip < 1) h->rowsPerStrip = 1;
    const uint32_t rowStride = rowStrideOf(h->bitsPerPixel, h->width);
    h->rowStride = asSigned(rowStride);
    h->imageSize = asSigned(rowStride * asBits(h->height));
    // Width, height and maxval are the file's and the sizes wrap: a row that
    // would decode past its strip row, or whose file row size wrapped, is
    // refused before anything of the host's is touched.
    if (!loadRowsFit(*h)) return RESULT_BAD_FORMAT;

    // A graymap of maxval 0: 255 gray levels, and no sample is clamped.
    const int32_t maxValue = loadedMaxval(h->pnmType == 2 || h->pnmType == 5, h->maxValue);
    if (maxValue != h->maxValue) {
        h->colorCount = 255;
        h->maxValue = maxValue;
    }
    BitmapDescriptor* bitmap = request->bitmap;
    if ((h->pnmType == 2 || h->pnmType == 5) && h->bitsPerPixel == 16) {
        bitmap->grayLowBit = 0;
        bitmap->grayHighBit = 15;
        bitmap->grayMinValue = 0;
        bitmap->grayMaxValue = h->maxValue; // the samples stay the file's: their range is said here
    }

    PaletteBlock palette;
    palette.header = h;
    palette.entryCount = 0;
    if (buildPalette(h, &palette) != RESULT_OK) return RESULT_BAD_FORMAT;
    if (palette.entryCount > 0) hostSetPalette(bitmap, palette.entries, palette.entryCount);
    return RESULT_OK;
}

// Decodes and delivers every strip. Stops at the first row that does not
// decode (RESULT_BAD_FORMAT) or the first callback result other than
// RESULT_OK (returned as it is).
int32_t deliverStrips(const LoadRequest* request, FileReader* in, ImageHeader* h, uint8_t* strip) {
    const int32_t height = h->height;
    const int32_t perStrip = h->rowsPerStrip;
    // A strip is one row (readHeader leaves rowsPerStrip at 0, which
    // describe raises to 1), so first + perStrip never passes height: the
    // step cannot wrap.
    for (int32_t first = 0; first < height; first = wrapAdd(first, perStrip)) {
        if (readRows(in, h, strip) != RESULT_OK) return RESULT_BAD_FORMAT;
        const int32_t left = height - first;
        const int32_t rows = perStrip < left ? perStrip : left;
        int32_t flags = STRIP_ALWAYS;
        if (first == 0) flags += STRIP_FIRST;
        if (rows == left) flags += STRIP_LAST;
        const int32_t result = request->deliverRows(request->callbackValueA, request->bitmap, strip, flags, first,
                                                    rows, request->callbackValueB);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

} // namespace

extern "C" int32_t FLT_CALL fltLoad(LoadRequest* request) {
    ImageHeader header;
    hostFill(&header, 0, sizeof header);
    if (!request->fileName) return RESULT_NO_FILE_NAME;
    const FltHandle file = hostOpen(request->fileName, OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return RESULT_OPEN_FAILED;

    // The read block first: the header's bytes come from it.
    uint8_t* block = static_cast<uint8_t*>(HOST_ALLOC(FILE_BLOCK_BYTES));
    uint8_t* strip = nullptr;
    FileReader in;
    int32_t result = RESULT_OK;
    if (!block)
        result = RESULT_NO_MEMORY;
    else if (!startReading(&in, file, block, FILE_BLOCK_BYTES))
        result = RESULT_BAD_FORMAT;
    if (result == RESULT_OK) result = describe(request, &in, &header);
    if (result == RESULT_OK) {
        const uint32_t stripBytes = asBits(wrapMul(header.rowStride, header.rowsPerStrip));
        strip = static_cast<uint8_t*>(HOST_ALLOC(stripBytes));
        if (strip) {
            // The decoders leave alignment bytes and a P1 row's spare bits
            // as they find them: cleared once, they reach the host as 0
            // whatever the kernel's block held.
            hostFill(strip, 0, stripBytes);
        } else {
            result = RESULT_NO_MEMORY;
        }
    }
    if (result == RESULT_OK) {
        request->bitmap->colorOrder = header.colorOrder;
        request->bitmap->rowOrder = header.rowOrder;
        result = deliverStrips(request, &in, &header, strip);
    }

    if (block) HOST_FREE(block);
    if (strip) HOST_FREE(strip);
    hostClose(file);
    return result;
}
