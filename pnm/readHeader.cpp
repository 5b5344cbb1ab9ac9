// readHeader: parses the file's header, from the start of the file, into
// the ImageHeader: magic, width, height and (except for bitmaps) maxval,
// with comments anywhere after the magic, and the values derived from them.
// dataOffset counts every byte consumed, the one that ends the header
// included. End of file ends the header without an error; numbers not
// reached stay 0. Returns RESULT_OK, RESULT_READ_FAILED (fewer than two
// magic bytes), RESULT_BAD_FORMAT (not "P1".."P6") or RESULT_HEADER_SYNTAX.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/pnmBytes.h"
#include "pnm/wrap.h"

namespace {

enum ParseState { PARSE_BEFORE_WIDTH, PARSE_WIDTH, PARSE_HEIGHT, PARSE_MAXVAL };

// One byte from the file; false at end of file or on a failed read.
bool nextByte(FltHandle file, uint8_t* byte) { return hostRead(file, byte, 1) == 1; }

constexpr int32_t kFormatOfType[7] = {0, FMT_PBM_ASCII, FMT_PGM_ASCII, FMT_PPM_ASCII,
                                      FMT_PBM_RAW,  FMT_PGM_RAW,   FMT_PPM_RAW};

// Bytes up to and including the closing LF; a CR is just another byte.
void skipComment(FltHandle file, ImageHeader* header) {
    uint8_t byte = 0;
    while (nextByte(file, &byte)) {
        header->dataOffset = wrapAdd(header->dataOffset, 1);
        if (byte == '\n') return;
    }
}

// After the whitespace that ends the height: a run of LF bytes is consumed;
// the first other byte is given back to the token loop, which counts it when
// it reads it again. Returns false when the file ended during the run.
bool skipNewlineRun(FltHandle file, ImageHeader* header) {
    uint8_t byte = 0;
    for (;;) {
        if (!nextByte(file, &byte)) return false;
        if (byte != '\n') break;
        header->dataOffset = wrapAdd(header->dataOffset, 1);
    }
    (void)hostSeek64(file, -1, SEEK_FROM_CURRENT);
    return true;
}

void deriveValues(ImageHeader* h) {
    const int32_t type = h->pnmType;
    if (type == 1 || type == 4) {
        h->bitsPerPixel = 1;
        h->colorCount = 2;
    } else if (type == 2 || type == 5) {
        h->bitsPerPixel = h->maxValue > 255 ? 16 : 8;
        h->colorCount = wrapAdd(h->maxValue, 1);
    } else {
        h->bitsPerPixel = h->maxValue > 255 ? 48 : 24;
        h->colorCount = 0;
    }
    h->rowOrder = ROW_ORDER_TOP_DOWN;
    h->colorOrder = (type == 2 || type == 5) && h->maxValue > 256 ? COLOR_ORDER_GRAY16 : COLOR_ORDER_DEFAULT;
    if (type == 1)
        h->bytesPerRow = h->width;
    else if (type == 4)
        h->bytesPerRow = divTrunc(wrapAdd(h->width, 7), 8);
    else
        h->bytesPerRow = divTrunc(wrapMul(h->bitsPerPixel, h->width), 8);
    h->pageCount = 1;
    h->pageNumber = 1;
}

} // namespace

int32_t readHeader(FltHandle file, ImageHeader* header) {
    (void)hostSeek64(file, 0, SEEK_FROM_START);

    uint8_t magic[2] = {0, 0};
    if (hostRead(file, magic, 2) != 2) return RESULT_READ_FAILED;
    if (magic[0] != 'P') return RESULT_BAD_FORMAT;
    header->dataOffset = 2;
    if (magic[1] < '1' || magic[1] > '6') return RESULT_BAD_FORMAT;
    header->pnmType = magic[1] - '0';
    header->formatCode = kFormatOfType[header->pnmType];
    const bool isBitmap = header->pnmType == 1 || header->pnmType == 4;

    ParseState state = PARSE_BEFORE_WIDTH;
    int32_t* target = &header->width;
    uint8_t byte = 0;
    while (nextByte(file, &byte)) {
        header->dataOffset = wrapAdd(header->dataOffset, 1);
        if (byte == '#') {
            skipComment(file, header);
        } else if (isDigit(byte)) {
            if (state == PARSE_BEFORE_WIDTH) {
                state = PARSE_WIDTH;
                target = &header->width;
            }
            *target = wrapAdd(wrapMul(*target, 10), byte - '0');
        } else if (!isPnmSpace(byte)) {
            return RESULT_HEADER_SYNTAX;
        } else if (state == PARSE_WIDTH) {
            state = PARSE_HEIGHT;
            target = &header->height;
        } else if (state == PARSE_HEIGHT) {
            if (isBitmap) break;
            state = PARSE_MAXVAL;
            target = &header->maxValue;
            if (!skipNewlineRun(file, header)) break;
        } else if (state == PARSE_MAXVAL) {
            break;
        }
        // whitespace before the width is ignored
    }

    deriveValues(header);
    return RESULT_OK;
}
