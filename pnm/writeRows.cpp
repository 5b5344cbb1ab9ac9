// writeRows: encodes the first row of a fetched strip in the file's PNM
// variant and appends it to the writer, which writes the file behind the
// header. The header is
// written once, before the rows, and the record is left as it was: a
// pixmap's maxval is 255 from the start, as its bytes are 0..255
// intensities, and a graymap's is its palette's. A plain row is written in
// lines of at most kPlainLine characters, each ending in a new line.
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

inline uint32_t loadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// P1: pixel k is bit 7 - (k mod 8) of byte k / 8; bits past width and the
// alignment bytes give nothing. The `count` (at most kPlainLine) digits of
// pixels p.. and a new line, into `to`, which has kBitLineRoom bytes: each
// byte's eight digits go in at once, the ones past the line's end
// overwritten or never written. Returns the line's bytes.
constexpr uint32_t kBitLineRoom = kPlainLine + 8;

uint32_t bitLine(const uint8_t* row, uint32_t rowBytes, uint32_t p, uint32_t count, uint8_t* to) {
    for (uint32_t k = 0; k < count; k += 8) {
        // The eight pixels from p + k, which lines of 70 leave unaligned.
        const uint32_t q = p + k, i = q / 8, shift = q % 8;
        uint32_t bits = static_cast<uint32_t>(row[i]) << shift;
        if (shift != 0 && i + 1 < rowBytes) bits |= static_cast<uint32_t>(row[i + 1]) >> (8 - shift);
        const uint8_t* digits = kBitDigits.of[bits & 0xFFu];
        storeWord(to + k, loadWord(digits));
        storeWord(to + k + 4, loadWord(digits + 4));
    }
    to[count] = '\n';
    return count + 1;
}

int32_t encodeAsciiBits(const uint8_t* row, FileWriter* out, uint32_t width) {
    const uint32_t rowBytes = (width + 7) / 8;
    uint8_t spare[kBitLineRoom];
    for (uint32_t p = 0; p < width && !out->failed; p += kPlainLine) {
        const uint32_t count = width - p < kPlainLine ? width - p : kPlainLine;
        uint8_t* at = lineTarget(out, spare, kBitLineRoom);
        lineDone(out, at, spare, bitLine(row, rowBytes, p, count, at));
    }
    return out->failed ? RESULT_WRITE_FAILED : RESULT_OK;
}

// P2, P3: one line of a row's samples from *next on, into `to`, which has
// kSampleLineRoom bytes: each sample's digits and a blank, the blank a new
// line behind the row's last sample and behind the line's last, the one
// whose successor's digits would take the line past kPlainLine characters:
// the line holds the texts that, with their blanks, end by kLineBytes.
// Every text goes in as its 4-byte word, whose padding blanks the next text
// overwrites. Returns the line's bytes and moves *next past its samples.
constexpr uint32_t kLineBytes = kPlainLine + 1;
// A line holds 17 texts whatever they are (at most 4 bytes each, they end
// by column 68); the 4 behind them are weighed at once, their words stored
// whether they stay or not.
constexpr uint32_t kSureTexts = 17, kWeighedTexts = 4;
constexpr uint32_t kSampleLineRoom = kLineBytes + 4 * kWeighedTexts;

// A sample's text at `column`; returns the column behind its blank.
inline uint32_t putSample(uint8_t* to, uint32_t column, uint8_t value) {
    const SampleText& s = kSampleTexts.of[value];
    storeWord(to + column, s.word);
    return column + s.length;
}

uint32_t sampleLine(const uint8_t* row, uint32_t count, uint32_t* next, uint8_t* to) {
    const uint32_t last = count - 1;
    uint32_t n = *next;
    uint32_t column = 0; // the line's bytes so far, the blank behind the last text included
    if (last - n >= kSureTexts + kWeighedTexts) {
        // None of these is the row's last. The columns behind the texts
        // rise, so those that stay come first: they are counted, with no
        // branch a text.
        const uint8_t* const texts = row + n;
        for (uint32_t k = 0; k < 16; k += 4) {
            // Four samples in one load.
            const uint32_t four = loadWord(texts + k);
            column = putSample(to, column, static_cast<uint8_t>(four));
            column = putSample(to, column, static_cast<uint8_t>(four >> 8));
            column = putSample(to, column, static_cast<uint8_t>(four >> 16));
            column = putSample(to, column, static_cast<uint8_t>(four >> 24));
        }
        column = putSample(to, column, texts[16]); // the 17th
        uint32_t end = column, stay = kSureTexts;
        for (uint32_t k = kSureTexts; k < kSureTexts + kWeighedTexts; ++k) {
            column = putSample(to, column, texts[k]);
            const bool stays = column <= kLineBytes;
            stay += stays;
            end = stays ? column : end;
        }
        n += stay;
        column = end;
        if (stay < kSureTexts + kWeighedTexts || column + kSampleTexts.of[row[n]].length > kLineBytes) {
            to[column - 1] = '\n';
            *next = n;
            return column;
        }
    }
    for (;; ++n) {
        column = putSample(to, column, row[n]);
        if (n == last || column + kSampleTexts.of[row[n + 1]].length > kLineBytes) break;
    }
    to[column - 1] = '\n';
    *next = n + 1;
    return column;
}

int32_t encodeAsciiSamples(const uint8_t* row, FileWriter* out, uint32_t count) {
    uint8_t spare[kSampleLineRoom];
    for (uint32_t n = 0; n < count && !out->failed;) {
        uint8_t* at = lineTarget(out, spare, kSampleLineRoom);
        lineDone(out, at, spare, sampleLine(row, count, &n, at));
    }
    return out->failed ? RESULT_WRITE_FAILED : RESULT_OK;
}

} // namespace

int32_t writeRows(const uint8_t* row, uint8_t* line, FileWriter* out, const ImageHeader* header) {
    assert(saveRowsFit(*header));
    const ImageHeader& h = *header;
    const uint32_t width = asBits(h.width); // not negative: the geometry fits
    const uint32_t rowBytes = asBits(h.bytesPerRow);
    switch (h.pnmType) {
    case 1: return encodeAsciiBits(row, out, width);
    case 4:
        for (uint32_t k = 0; k < rowBytes; ++k) line[k] = static_cast<uint8_t>(~row[k]);
        return putBytes(out, line, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 5:
    case 6: return putBytes(out, row, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 2: return encodeAsciiSamples(row, out, width);
    default: return encodeAsciiSamples(row, out, 3 * width); // 3
    }
}
