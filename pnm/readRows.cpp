// readRows: decodes the file's next raster row into the first rowStride
// bytes of the strip buffer, in the bitmap layout: P1/P4 one bit a pixel,
// most significant first, 1 white (the file's bits inverted); P2/P3 the
// row cleared, then each number as one byte, or two least significant
// first; P5/P6 the file's bytes. 8-bit rows are clamped to maxValue.
// Precondition: loadRowsFit(*header), which the load driver has checked.
// Leaves the file just behind the row. RESULT_OK, or RESULT_READ_FAILED
// when the file ends first or a P2/P3 byte is neither whitespace nor digit.
#include <assert.h>

#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"

namespace {

enum ByteClass : uint8_t { BYTE_OTHER, BYTE_SPACE, BYTE_DIGIT };

struct ClassTable {
    uint8_t of[256];
};
constexpr ClassTable makeClassTable() {
    ClassTable t{};
    for (int b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        t.of[b] = isPnmSpace(byte) ? BYTE_SPACE : isDigit(byte) ? BYTE_DIGIT : BYTE_OTHER;
    }
    return t;
}
constexpr ClassTable kClass = makeClassTable();
static_assert(kClass.of[255] == BYTE_SPACE && kClass.of[11] == BYTE_OTHER && kClass.of[55] == BYTE_DIGIT, "classes");

// A read of count bytes; the bytes that may be used (never more than were
// asked for), 0 when none came.
uint32_t readSome(FltHandle file, uint8_t* buffer, uint32_t count, int32_t* got) {
    *got = hostRead(file, buffer, count);
    if (*got < 1) return 0;
    const uint32_t n = asBits(*got);
    return n < count ? n : count;
}

// P1: digits 0 and 1, everything else skipped, separators optional. No read
// asks for more than the missing pixels, so nothing past the row's last
// digit is taken in. Returns the pixels done.
uint32_t decodeAsciiBits(FltHandle file, uint32_t width, uint8_t* strip, uint8_t* readBuffer) {
    uint32_t done = 0;
    while (done < width) {
        int32_t got = 0;
        const uint32_t n = readSome(file, readBuffer, width - done, &got);
        if (n == 0) break;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t b = readBuffer[i];
            if (b != '0' && b != '1') continue;
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (done & 7u));
            uint8_t& out = strip[done >> 3];
            // The file's 0 (white) is the bitmap's 1.
            out = b == '0' ? static_cast<uint8_t>(out | mask) : static_cast<uint8_t>(out & ~mask);
            ++done;
        }
    }
    return done;
}

// P2, P3: whitespace-separated decimal numbers. The accumulator and the gap
// state carry over between reads, so a number may be split across them.
// Returns the pixels done.
uint32_t decodeAsciiNumbers(FltHandle file, const ImageHeader& h, uint8_t* strip, uint8_t* readBuffer) {
    const uint32_t width = asBits(h.width);
    const uint32_t bytesPerPixel = asBits(h.bytesPerRow) / width;
    const uint32_t bytesPerSample = h.bitsPerPixel == 16 || h.bitsPerPixel == 48 ? 2u : 1u;
    const uint32_t samplesPerPixel = bytesPerPixel / bytesPerSample;

    uint32_t pixelsDone = 0;
    uint32_t samplesDone = 0;
    uint32_t out = 0;
    uint32_t accumulator = 0;
    bool inGap = true;
    bool stop = false;
    while (pixelsDone < width && !stop) {
        // Never more than bytesPerRow: the geometry fits, so no wrap.
        const uint32_t want = (width - pixelsDone) * (bytesPerPixel - samplesDone);
        int32_t got = 0;
        const uint32_t n = readSome(file, readBuffer, want, &got);
        if (n == 0) break;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t b = readBuffer[i];
            const uint8_t cls = kClass.of[b];
            if (cls == BYTE_DIGIT) {
                accumulator = (accumulator * 10u + (b - uint32_t{'0'})) & 0xFFFFu;
                inGap = false;
                continue;
            }
            if (cls == BYTE_OTHER) {
                stop = true;
                break;
            }
            if (!inGap) {
                strip[out] = static_cast<uint8_t>(accumulator);
                if (bytesPerSample == 2) strip[out + 1] = static_cast<uint8_t>(accumulator >> 8);
                out += bytesPerSample;
                accumulator = 0;
                if (++samplesDone == samplesPerPixel) {
                    samplesDone = 0;
                    if (++pixelsDone == width) {
                        // Give back what was read past this whitespace byte.
                        (void)hostSeek64(file, static_cast<int64_t>(i) + 1 - got, SEEK_FROM_CURRENT);
                        stop = true;
                        break;
                    }
                }
            }
            inGap = true;
        }
    }
    return pixelsDone;
}

// Samples above maxValue become maxValue. An 8-bit row's maxValue is at
// most 255; a wrapped negative one is below every byte, which then all take
// its low byte.
void clampRow(uint8_t* row, uint32_t count, int32_t maxValue) {
    if (maxValue >= 255) return;
    const uint8_t limit = static_cast<uint8_t>(asBits(maxValue));
    if (maxValue < 0) {
        for (uint32_t i = 0; i < count; ++i) row[i] = limit;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) row[i] = row[i] > limit ? limit : row[i];
}

} // namespace

int32_t readRows(FltHandle file, ImageHeader* header, uint8_t* strip, uint8_t* readBuffer) {
    const ImageHeader& h = *header;
    assert(loadRowsFit(h));
    const uint32_t width = asBits(h.width); // not negative: the geometry fits
    const uint32_t rowBytes = asBits(h.bytesPerRow);

    uint32_t pixelsDone = 0;
    switch (h.pnmType) {
    case 1: pixelsDone = decodeAsciiBits(file, width, strip, readBuffer); break;
    case 4:
        if (hostRead(file, readBuffer, rowBytes) != h.bytesPerRow) return RESULT_READ_FAILED;
        for (uint32_t i = 0; i < rowBytes; ++i) strip[i] = static_cast<uint8_t>(~readBuffer[i]);
        return RESULT_OK;
    case 5:
    case 6:
        if (hostRead(file, strip, rowBytes) != h.bytesPerRow) return RESULT_READ_FAILED;
        pixelsDone = width;
        break;
    default: // 2, 3
        hostFill(strip, 0, asBits(h.rowStride));
        if (width > 0) pixelsDone = decodeAsciiNumbers(file, h, strip, readBuffer);
        break;
    }

    if (pixelsDone != width) return RESULT_READ_FAILED;
    if (h.bitsPerPixel == 8 || h.bitsPerPixel == 24) clampRow(strip, rowBytes, h.maxValue);
    return RESULT_OK;
}
