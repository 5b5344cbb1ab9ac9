// readHeader: parses the file's header, taken from the reader, which stands
// at the start of the file, into the ImageHeader: magic, width, height and
// (except for bitmaps) maxval, with comments anywhere after the magic, and
// the values derived from them. dataOffset counts every byte consumed, the
// one that ends the header included, and the reader is left just behind
// that byte. The header is complete once a byte ends it, or once its last
// number (the height of a bitmap, else the maxval) has a digit: end of file
// or a failed read before that is RESULT_READ_FAILED, as are fewer than two
// magic bytes. Returns RESULT_OK, RESULT_READ_FAILED, RESULT_BAD_FORMAT
// (not "P1".."P6") or RESULT_HEADER_SYNTAX (a byte that does not belong, a
// width or height above 2^31 - 1, a maxval above 65535).
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"

namespace {

enum ParseState { PARSE_BEFORE_WIDTH, PARSE_WIDTH, PARSE_HEIGHT, PARSE_MAXVAL };

constexpr int32_t kFormatOfType[7] = {0, FMT_PBM_ASCII, FMT_PGM_ASCII, FMT_PPM_ASCII,
                                      FMT_PBM_RAW,  FMT_PGM_RAW,   FMT_PPM_RAW};

// The largest width or height, and the largest maxval, a header may give.
constexpr uint32_t kMaxDimension = 0x7FFFFFFFu;
constexpr uint32_t kMaxMaxval = 65535u;

// Bytes up to and including the closing LF; a CR is just another byte.
// Scanned a block at a time, what lies behind the LF given back. Returns
// false when the file ended (or a read failed) first.
bool skipComment(FileReader* in, ImageHeader* header) {
    for (;;) {
        const uint8_t* bytes = nullptr;
        const uint32_t n = takeBytes(in, UINT32_MAX, &bytes);
        if (n == 0) return false;
        uint32_t i = 0;
        while (i < n && bytes[i] != '\n') ++i;
        const uint32_t taken = i < n ? i + 1 : n;
        header->dataOffset = asSigned(asBits(header->dataOffset) + taken);
        if (i < n) {
            giveBack(in, n - taken);
            return true;
        }
    }
}

// After the whitespace that ends the height: a run of LF bytes is consumed;
// the first other byte is given back to the token loop, which counts it when
// it reads it again. Returns false when the file ended during the run: the
// maxval is then not begun.
bool skipNewlineRun(FileReader* in, ImageHeader* header) {
    uint8_t byte = 0;
    for (;;) {
        if (!nextByte(in, &byte)) return false;
        if (byte != '\n') break;
        header->dataOffset = wrapAdd(header->dataOffset, 1);
    }
    giveBack(in, 1);
    return true;
}

// Appends a digit to the number at `target`; false when the number would
// pass `limit`. The fields never hold more than 2^31 - 1, so nothing wraps.
bool appendDigit(int32_t* target, uint8_t digit, uint32_t limit) {
    const uint32_t value = asBits(*target);
    const uint32_t d = digit - uint32_t{'0'};
    if (value > (limit - d) / 10u) return false;
    *target = asSigned(value * 10u + d);
    return true;
}

void deriveValues(ImageHeader* h) {
    const int32_t type = h->pnmType;
    h->bitsPerPixel = loadBitsPerPixel(type, asBits(h->maxValue));
    if (type == 1 || type == 4)
        h->colorCount = 2;
    else if (type == 2 || type == 5)
        h->colorCount = wrapAdd(h->maxValue, 1);
    else
        h->colorCount = 0;
    h->rowOrder = ROW_ORDER_TOP_DOWN;
    h->colorOrder = (type == 2 || type == 5) && h->maxValue > 256 ? COLOR_ORDER_GRAY16 : COLOR_ORDER_DEFAULT;
    // In 32 bits as it wraps; loadRowsFit rejects a row that wrapped.
    using rowgeometry::Wrapping;
    h->bytesPerRow = rowgeometry::fileRowBytes(type, Wrapping{h->bitsPerPixel}, Wrapping{h->width}).value;
    h->pageCount = 1;
    h->pageNumber = 1;
}

} // namespace

int32_t readHeader(FileReader* in, ImageHeader* header) {
    uint8_t magic[2] = {0, 0};
    if (!nextByte(in, &magic[0]) || !nextByte(in, &magic[1])) return RESULT_READ_FAILED;
    if (magic[0] != 'P') return RESULT_BAD_FORMAT;
    header->dataOffset = 2;
    if (magic[1] < '1' || magic[1] > '6') return RESULT_BAD_FORMAT;
    header->pnmType = magic[1] - '0';
    header->formatCode = kFormatOfType[header->pnmType];
    const bool isBitmap = header->pnmType == 1 || header->pnmType == 4;

    const ParseState lastState = isBitmap ? PARSE_HEIGHT : PARSE_MAXVAL;
    ParseState state = PARSE_BEFORE_WIDTH;
    int32_t* target = &header->width;
    uint32_t limit = kMaxDimension;
    // Set by a digit of the last number or by the byte that ends the
    // header: only then may the header end with the file.
    bool complete = false;
    uint8_t byte = 0;
    while (nextByte(in, &byte)) {
        header->dataOffset = wrapAdd(header->dataOffset, 1);
        if (byte == '#') {
            if (!skipComment(in, header)) break;
        } else if (isDigit(byte)) {
            if (state == PARSE_BEFORE_WIDTH) {
                state = PARSE_WIDTH;
                target = &header->width;
            }
            if (!appendDigit(target, byte, limit)) return RESULT_HEADER_SYNTAX;
            complete = state == lastState;
        } else if (!isPnmSpace(byte)) {
            return RESULT_HEADER_SYNTAX;
        } else if (state == PARSE_WIDTH) {
            state = PARSE_HEIGHT;
            target = &header->height;
        } else if (state == PARSE_HEIGHT && isBitmap) {
            complete = true;
            break;
        } else if (state == PARSE_HEIGHT) {
            state = PARSE_MAXVAL;
            target = &header->maxValue;
            limit = kMaxMaxval;
            if (!skipNewlineRun(in, header)) return RESULT_READ_FAILED;
        } else if (state == PARSE_MAXVAL) {
            complete = true;
            break;
        }
        // whitespace before the width is ignored
    }
    if (!complete) return RESULT_READ_FAILED;

    deriveValues(header);
    return RESULT_OK;
}
