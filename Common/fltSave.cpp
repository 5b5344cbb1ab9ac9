// fltSave: saves the host's bitmap as a PNM file of the requested variant,
// fetching it one strip (one row) at a time, top row first, each strip's
// bytes written as what the bitmap's palette shows (prepareSave's
// SaveBytes) and, with the inversion switch on, as its negative. Results:
// prepareSave's, the callbacks' and writeRows' codes pass through; a
// geometry that does not fit is RESULT_BITS_UNSUPPORTED, a failed header
// write RESULT_NO_MEMORY. The rows go out through the write block in
// writes of FILE_BLOCK_BYTES, the last one shorter; a save that a callback
// stops first writes what it has encoded. saveBegin's flags go back into
// the request whatever it returns. On every path that got that far the file
// is closed, saveEnd called exactly once (whenever saveBegin was) and the
// write block and the line buffer freed, in this order.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"
#include "abi/filter_abi.h"

static constexpr char16_t kSourceTag[] = u"fltSave.cpp";

namespace {

// What saveBegin handed back.
struct HostSetup {
    uint32_t context;
    uint8_t* rowBuffer;
    const uint8_t* block;
};

// The bitmap row that holds the image's row `first`.
int32_t rowIndexOf(const BitmapDescriptor* bitmap, int32_t first) {
    if (bitmap->rowOrder != ROW_ORDER_BOTTOM_UP) return first;
    return asSigned(asBits(bitmap->height) - asBits(first) - 1u);
}

// The negative of the bytes to write: a graymap's maxValue - v of the value
// v it writes (at most the maxval its header was written with), every other
// variant's the complement (limit 255).
void addNegative(const ImageHeader& h, SaveBytes* bytes) {
    if (!bytes->table) {
        bytes->negative = !bytes->negative;
        return;
    }
    const uint8_t top = static_cast<uint8_t>(h.maxValue);
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t value = bytes->of[v];
        bytes->of[v] = static_cast<uint8_t>(top - (value < top ? value : top));
    }
}

// Every byte of the strip, alignment bytes included, as it is to be written.
void applyBytes(const SaveBytes& bytes, uint8_t* strip, uint32_t count) {
    const uint8_t top = bytes.limit;
    if (bytes.table) {
        for (uint32_t i = 0; i < count; ++i) strip[i] = bytes.of[strip[i]];
    } else if (bytes.negative) {
        // For 255 exactly the complement.
        for (uint32_t i = 0; i < count; ++i) strip[i] = static_cast<uint8_t>(top - (strip[i] < top ? strip[i] : top));
    } else if (top != 255) {
        for (uint32_t i = 0; i < count; ++i) strip[i] = strip[i] < top ? strip[i] : top;
    }
}

// Fetches every strip, turns its bytes into what the file is to show and
// encodes it. Stops at the first result other than RESULT_OK and returns it.
int32_t saveStrips(const SaveRequest* request, ImageHeader* h, const HostSetup& host, uint32_t flags,
                   const SaveBytes& bytes, uint8_t* lineBuffer, FileWriter* out) {
    const int32_t perStrip = h->rowsPerStrip;
    const uint32_t stripBytes = asBits(perStrip) * asBits(h->rowStride);
    // A strip is one row (prepareSave leaves rowsPerStrip at 0, which the
    // driver raises to 1), so first + perStrip never passes height: the step
    // cannot wrap.
    for (int32_t first = 0; first < h->height; first = wrapAdd(first, perStrip)) {
        const int32_t rowIndex = rowIndexOf(request->bitmap, first);
        int32_t result = request->fetchRows(request->bitmap, host.context, host.rowBuffer, rowIndex, perStrip, flags,
                                            request->callbackValueA, request->callbackValueB, host.block);
        if (result != RESULT_OK) return result;
        applyBytes(bytes, host.rowBuffer, stripBytes);
        result = writeRows(host.rowBuffer, lineBuffer, out, h);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

} // namespace

extern "C" int32_t FLT_CALL fltSave(SaveRequest* request) {
    ImageHeader header;
    hostFill(&header, 0, sizeof header);
    if (!request->fileName) return RESULT_NO_FILE_NAME;

    SaveBytes bytes;
    int32_t result = prepareSave(request, &header, &bytes);
    if (result != RESULT_OK) return result;

    const uint32_t rowStride = rowStrideOf(header.bitsPerPixel, header.width);
    header.rowStride = asSigned(rowStride);
    header.imageSize = asSigned(rowStride * asBits(header.height));
    if (header.rowsPerStrip < 1) header.rowsPerStrip = 1;
    // Width is the host's and the sizes wrap: a line buffer or row stride
    // smaller than what a row encodes into or reads would be overrun, so
    // such a save is refused before any callback or allocation.
    if (!saveRowsFit(header)) return RESULT_BITS_UNSUPPORTED;

    uint8_t* lineBuffer = static_cast<uint8_t*>(HOST_ALLOC(asBits(header.bytesPerRow)));
    if (!lineBuffer) return RESULT_NO_MEMORY;
    uint8_t* writeBlock = static_cast<uint8_t*>(HOST_ALLOC(FILE_BLOCK_BYTES));
    if (!writeBlock) {
        HOST_FREE(lineBuffer);
        return RESULT_NO_MEMORY;
    }

    BitmapDescriptor* bitmap = request->bitmap;
    HostSetup host = {0, nullptr, nullptr};
    uint32_t flags = request->flags;
    result = request->saveBegin(bitmap, &host.context, header.bitsPerPixel, &flags, &host.rowBuffer,
                                header.rowsPerStrip, request->callbackValueA, request->callbackValueB, &host.block);
    request->flags = flags;

    if (result == RESULT_OK) {
        const uint8_t* block = host.block;
        const bool invert = !block || block[8] != 0 || block[9] != 0 || block[10] != 0;
        if (invert) addNegative(header, &bytes);
        const FltHandle file = hostOpen(request->fileName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        if (file == FLT_NO_HANDLE) {
            result = RESULT_OPEN_FAILED;
        } else {
            if (writeHeader(&header, file) != RESULT_OK) {
                result = RESULT_NO_MEMORY;
            } else {
                FileWriter out;
                startWriting(&out, file, writeBlock);
                result = saveStrips(request, &header, host, flags, bytes, lineBuffer, &out);
                // What was encoded goes out also when a callback stopped the
                // save, whose result stands whatever that write gives.
                if (!flushWriter(&out) && result == RESULT_OK) result = RESULT_WRITE_FAILED;
            }
            hostClose(file);
        }
    }

    request->saveEnd(bitmap, &host.context, &flags, &host.rowBuffer, &host.block);
    HOST_FREE(writeBlock);
    HOST_FREE(lineBuffer);
    return result;
}
