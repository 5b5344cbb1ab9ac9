// writeRows: encodes the first row of a fetched strip in the file's PNM
// variant and appends it to the writer, which writes the file behind the
// header. The header is
// written once, before the rows, and the record is left as it was: a
// pixmap's maxval is 255 from the start, as its bytes are 0..255
// intensities, and a graymap's is its palette's. No line break is written.
// Precondition: saveRowsFit(*header), which the save driver has checked.
// Returns RESULT_OK, or RESULT_WRITE_FAILED when a write of the writer's
// block falls short (then or before; the rest of the row is not encoded).
#include "kernel/kernel.h"
#include "pnm/assertion.h"
#include "pnm/hooks.h"
#include "pnm/rowGeometry.h"
#include "pnm/sampleText.h"
#include "pnm/wrap.h"

namespace {

// Four text bytes, the first from the word's low byte.
inline void storeWord(uint8_t* out, uint32_t word) {
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    out[2] = static_cast<uint8_t>(word >> 16);
    out[3] = static_cast<uint8_t>(word >> 24);
}

// P1: pixel k is bit 7 - (k mod 8) of byte k / 8; bits past width and the
// alignment bytes give nothing.
void encodeAsciiBits(const uint8_t* row, uint8_t* line, uint32_t width) {
    const uint32_t fullBytes = width / 8;
    for (uint32_t i = 0; i < fullBytes; ++i) {
        // Through a local: `line` is a byte pointer that could alias the
        // table, so the copy reads all sixteen bytes before it stores any.
        uint8_t text[16];
        for (uint32_t j = 0; j < 16; ++j) text[j] = kBitTexts.of[row[i]][j];
        uint8_t* out = line + 16 * i;
        for (uint32_t j = 0; j < 16; ++j) out[j] = text[j];
    }
    const uint32_t rest = width % 8;
    if (rest == 0) return;
    const uint8_t* text = kBitTexts.of[row[fullBytes]];
    uint8_t* out = line + 16 * fullBytes;
    for (uint32_t j = 0; j < 2 * rest; ++j) out[j] = text[j];
}

// P2, P3: the texts of the first `count` bytes of the row, in order. The
// line buffer goes to the writer when the next text would not fit; a text
// longer than the whole buffer (width 1) goes there straight from the
// table, so the file gets the same bytes as with a buffer large enough for
// it.
int32_t encodeAsciiSamples(const uint8_t* row, uint8_t* line, FileWriter* out, uint32_t capacity, uint32_t count) {
    uint32_t fill = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (fill + 8 <= capacity) {
            // A run of texts that fit whatever their lengths: no checks.
            uint32_t sure = (capacity - fill) / 4;
            if (sure > count - n) sure = count - n;
            for (const uint32_t stop = n + sure; n < stop; ++n) {
                const SampleText& s = kSampleTexts.of[row[n]];
                storeWord(line + fill, s.word);
                fill += s.length;
            }
            if (n == count) break;
        }
        const SampleText& s = kSampleTexts.of[row[n]];
        if (fill + 4 > capacity) {
            if (fill + s.length > capacity) {
                if (!putBytes(out, line, fill)) return RESULT_WRITE_FAILED;
                fill = 0;
            }
            if (s.length > capacity) {
                if (!putBytes(out, s.text, s.length)) return RESULT_WRITE_FAILED;
                continue;
            }
        }
        if (fill + 4 <= capacity) {
            // Four bytes are free: store all four (the padding blanks are
            // overwritten by the next text or never written) and count only
            // the text's own.
            storeWord(line + fill, s.word);
        } else {
            // Fewer are left: the text's own bytes, at most once per filling
            // of the buffer.
            hostCopy(line + fill, s.text, s.length);
        }
        fill += s.length;
    }
    return putBytes(out, line, fill) ? RESULT_OK : RESULT_WRITE_FAILED;
}

} // namespace

int32_t writeRows(const uint8_t* row, uint8_t* line, FileWriter* out, const ImageHeader* header) {
    assert(saveRowsFit(*header));
    const ImageHeader& h = *header;
    const uint32_t width = asBits(h.width); // not negative: the geometry fits
    const uint32_t rowBytes = asBits(h.bytesPerRow);
    switch (h.pnmType) {
    case 1:
        encodeAsciiBits(row, line, width);
        return putBytes(out, line, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 4:
        for (uint32_t k = 0; k < rowBytes; ++k) line[k] = static_cast<uint8_t>(~row[k]);
        return putBytes(out, line, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 5:
    case 6: return putBytes(out, row, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 2: return encodeAsciiSamples(row, line, out, rowBytes, width);
    default: return encodeAsciiSamples(row, line, out, rowBytes, 3 * width); // 3
    }
}
