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
// alignment bytes give nothing. A line of at most kPlainLine digits each, a
// new line behind each. Returns the bytes of text in the line buffer.
uint32_t encodeAsciiBits(const uint8_t* row, uint8_t* line, uint32_t width) {
    const uint32_t rowBytes = (width + 7) / 8;
    uint32_t fill = 0;
    for (uint32_t p = 0; p < width; p += kPlainLine) {
        const uint32_t n = width - p < kPlainLine ? width - p : kPlainLine;
        for (uint32_t k = 0; k < n; k += 8) {
            // The eight pixels from p + k, which lines of 70 leave unaligned.
            const uint32_t q = p + k, i = q / 8, shift = q % 8;
            uint32_t bits = static_cast<uint32_t>(row[i]) << shift;
            if (shift != 0 && i + 1 < rowBytes) bits |= static_cast<uint32_t>(row[i + 1]) >> (8 - shift);
            const uint8_t* digits = kBitDigits.of[bits & 0xFFu];
            const uint32_t take = n - k < 8 ? n - k : 8;
            for (uint32_t j = 0; j < take; ++j) line[fill + k + j] = digits[j];
        }
        fill += n;
        line[fill++] = '\n';
    }
    return fill;
}

// P2, P3: the texts of a row's samples, taken in order: each sample's
// digits and a blank, or a new line when the next sample would take the
// line past kPlainLine characters and behind the row's last. `column` is
// the line's characters so far, the blank behind the last text included.
struct PlainLine {
    const uint8_t* row;
    uint32_t count;
    uint32_t column = 0;

    // Samples from here on whose blanks are sure: each leaves room on the
    // line for a number of three digits (column + length + 3 <= kPlainLine
    // for a length of 4), and none is the row's last.
    uint32_t sureBlanks(uint32_t n) const {
        const uint32_t room = column + 7 <= kPlainLine ? (kPlainLine - 7 - column) / 4 + 1 : 0;
        return room < count - n - 1 ? room : count - n - 1;
    }

    // The text of sample n in a word (its first byte in the low byte, blanks
    // behind it) and its length, its separator decided.
    uint32_t text(uint32_t n, uint32_t* length) {
        const SampleText& s = kSampleTexts.of[row[n]];
        const uint32_t digits = s.length - 1;
        uint32_t word = s.word;
        if (n + 1 == count || column + digits + kSampleTexts.of[row[n + 1]].length > kPlainLine) {
            word ^= static_cast<uint32_t>(' ' ^ '\n') << (8 * digits);
            column = 0;
        } else {
            column += s.length;
        }
        *length = s.length;
        return word;
    }
};

// The line buffer goes to the writer when the next text would not fit; a
// text longer than the whole buffer (width 1) goes there straight from a
// local copy, so the file gets the same bytes as with a buffer large enough
// for it.
int32_t encodeAsciiSamples(const uint8_t* row, uint8_t* line, FileWriter* out, uint32_t capacity, uint32_t count) {
    PlainLine plain{row, count};
    uint32_t fill = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (fill + 8 <= capacity) {
            // A run of texts that fit whatever their lengths, in the buffer
            // and on the line, each with its blank: no checks.
            uint32_t sure = (capacity - fill) / 4;
            const uint32_t blanks = plain.sureBlanks(n);
            if (sure > blanks) sure = blanks;
            for (const uint32_t stop = n + sure; n < stop; ++n) {
                const SampleText& s = kSampleTexts.of[row[n]];
                storeWord(line + fill, s.word);
                fill += s.length;
                plain.column += s.length;
            }
        }
        uint32_t length = 0;
        uint8_t text[4];
        storeWord(text, plain.text(n, &length));
        if (fill + 4 > capacity) {
            if (fill + length > capacity) {
                if (!putBytes(out, line, fill)) return RESULT_WRITE_FAILED;
                fill = 0;
            }
            if (length > capacity) {
                if (!putBytes(out, text, length)) return RESULT_WRITE_FAILED;
                continue;
            }
        }
        if (fill + 4 <= capacity) {
            // Four bytes are free: store all four (the padding blanks are
            // overwritten by the next text or never written) and count only
            // the text's own.
            storeWord(line + fill, loadWord(text));
        } else {
            // Fewer are left: the text's own bytes, at most once per filling
            // of the buffer.
            hostCopy(line + fill, text, length);
        }
        fill += length;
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
    case 1: {
        const uint32_t length = encodeAsciiBits(row, line, width);
        return putBytes(out, line, length) ? RESULT_OK : RESULT_WRITE_FAILED;
    }
    case 4:
        for (uint32_t k = 0; k < rowBytes; ++k) line[k] = static_cast<uint8_t>(~row[k]);
        return putBytes(out, line, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 5:
    case 6: return putBytes(out, row, rowBytes) ? RESULT_OK : RESULT_WRITE_FAILED;
    case 2: return encodeAsciiSamples(row, line, out, rowBytes, width);
    default: return encodeAsciiSamples(row, line, out, rowBytes, 3 * width); // 3
    }
}
