// readRows: decodes the file's next raster row into the first rowStride
// bytes of the strip buffer, in the bitmap layout: P1/P4 one bit a pixel,
// most significant first, 1 white (the file's bits inverted); P2/P3 each
// number as one byte, or two least significant first, and the rest of the
// row and its padding cleared behind them (a row that fails keeps the
// samples it got); P5/P6 the file's bytes. 8-bit rows are clamped to
// maxValue; pixmap samples are then put on the full range (0..255 or
// 0..65535), graymap samples stay as they are. Precondition:
// loadRowsFit(*header), which the load driver has checked. Takes the row's
// bytes from the reader and leaves it just behind the row. RESULT_OK, or
// RESULT_READ_FAILED when the file ends first or a P2/P3 byte is neither
// whitespace nor digit.
//
// The P2/P3 decoder. A row is taken from the reader in runs of at most the
// bytes its numbers need at the least (a read, below), and each read is
// taken in blocks of 32 bytes:
// a block's digits and whitespace become two 32-bit masks (bit i for byte
// i), so that its numbers' starts and ends are bit scans and each value
// comes from its digits loaded as one or two words. 32 bytes are two SSE2
// registers and one 32-bit mask, and hold at most 16 numbers (a digit and
// a separator each). Rows of 8-bit samples first try takeByteBlocks, which
// decodes a whole block of numbers of up to three digits in vector lanes
// and stores its 16 slots at once; a block it refuses (a longer number, a
// 255, a byte that is neither digit nor whitespace) goes to the mask path,
// and one holding a byte that is neither to scanBytes, which fails there.
// Across blocks of one read carries whether a number is in progress and
// where it started (its digits are read back from the read's bytes); across
// reads, the value of its digits so far (NumberRow::accumulator), which
// finishCarried completes at the start of the next read. What the last
// read took in past the row's last separator is given back to the reader.
#include "kernel/kernel.h"
#include "pnm/assertion.h"
#include "pnm/byteMasks.h"
#include "pnm/fullRange.h"
#include "pnm/hooks.h"
#include "pnm/numberLanes.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/simd.h"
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

// Bit order turned around within a byte: the masks have the first byte in
// their lowest bit, a bitmap row has the first pixel in its highest.
struct ReverseTable {
    uint8_t of[256];
};
constexpr ReverseTable makeReverseTable() {
    ReverseTable t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (uint32_t j = 0; j < 8; ++j) r |= ((b >> j) & 1u) << (7 - j);
        t.of[b] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr ReverseTable kReverse = makeReverseTable();
static_assert(kReverse.of[0x01] == 0x80 && kReverse.of[0x0E] == 0x70, "reverse");

constexpr uint32_t reversed16(uint32_t x) {
    return static_cast<uint32_t>(kReverse.of[x & 0xFF]) << 8 | kReverse.of[(x >> 8) & 0xFF];
}

// P1 output: pixels gathered in a register and stored a whole byte at a
// time; a last partial byte keeps its bits past the row's pixels.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}

    // n (at most 16) pixels, the first in the highest of the n bits.
    void put(uint32_t bits, uint32_t n) {
        pending_ = pending_ << n | bits;
        count_ += n;
        if (count_ >= 16) {
            count_ -= 16;
            out_[0] = static_cast<uint8_t>(pending_ >> (count_ + 8));
            out_[1] = static_cast<uint8_t>(pending_ >> count_);
            out_ += 2;
        }
        if (count_ >= 8) {
            count_ -= 8;
            *out_++ = static_cast<uint8_t>(pending_ >> count_);
        }
        pending_ &= (1u << count_) - 1u;
    }

    // n (at most 32) pixels, the first in the lowest bit.
    void putLowFirst(uint32_t bits, uint32_t n) {
        if (n > 16) {
            put(reversed16(bits), 16);
            bits >>= 16;
            n -= 16;
        }
        if (n) put(reversed16(bits) >> (16 - n), n);
    }

    void finish() {
        if (count_ == 0) return;
        const uint32_t mask = (0xFFu << (8 - count_)) & 0xFFu;
        *out_ = static_cast<uint8_t>((*out_ & ~mask) | (pending_ << (8 - count_) & mask));
    }

private:
    uint8_t* out_;
    uint32_t pending_ = 0; // count_ pixels not stored yet, the last in bit 0
    uint32_t count_ = 0;
};

// The bits of `white` at the set bits of `digits`, packed toward bit 0 in
// their order; the count through *n.
uint32_t gatherBits(uint32_t white, uint32_t digits, uint32_t* n) {
    switch (digits) {
    case 0xFFFFFFFFu: *n = 32; return white;
    case 0xAAAAAAAAu: white >>= 1; [[fallthrough]];
    case 0x55555555u: { // a digit and a blank a pixel
        uint32_t x = white & 0x55555555u;
        x = (x | x >> 1) & 0x33333333u;
        x = (x | x >> 2) & 0x0F0F0F0Fu;
        x = (x | x >> 4) & 0x00FF00FFu;
        *n = 16;
        return (x | x >> 8) & 0xFFFFu;
    }
    default: break;
    }
    // Any other layout: drop the other bytes, highest first.
    uint32_t count = 32;
    uint32_t others = ~digits;
    while (others) {
        const uint32_t j = highestBit(others);
        const uint32_t below = (1u << j) - 1u;
        white = (white & below) | ((white >> 1) & ~below);
        others &= below;
        --count;
    }
    *n = count;
    return white;
}

// P1: digits 0 and 1, everything else skipped, separators optional. No run
// taken is longer than the missing pixels, so nothing past the row's last
// digit is taken in. Returns the pixels done.
uint32_t decodeAsciiBits(FileReader* in, uint32_t width, uint8_t* strip) {
    BitWriter out(strip);
    uint32_t done = 0;
    while (done < width) {
        const uint8_t* bytes = nullptr;
        const uint32_t n = takeBytes(in, width - done, &bytes);
        if (n == 0) break;
        for (uint32_t i = 0; i < n; i += kMaskBlock) {
            const uint32_t length = n - i < kMaskBlock ? n - i : kMaskBlock;
            const ByteMasks m = bitDigitMasks(bytes + i, length);
            uint32_t count = 0;
            // The file's 0 (white) is the bitmap's 1.
            const uint32_t white = gatherBits(m.first, m.first | m.second, &count);
            out.putLowFirst(white, count);
            done += count;
        }
    }
    out.finish();
    return done;
}

// P2, P3 numbers: the value of the decimal digits at p, n of them (1 to 4),
// through two multiplications: the digits go to the top of the word, pairs
// become bytes of 0..99, then the two pairs one number.
constexpr uint32_t kZeros = 0x30303030u;
constexpr uint32_t digitWordValue(uint32_t digits, uint32_t n) {
    uint32_t v = digits << (32 - 8 * n);
    v = (v * 10u + (v >> 8)) & 0x00FF00FFu;
    return (v * 100u + (v >> 16)) & 0xFFFFu;
}
static_assert(digitWordValue(0x07020501u, 3) == 152 && digitWordValue(0x09090909u, 4) == 9999, "digits");

inline uint32_t loadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The digits [from, to) folded into value as accumulator x 10 + digit;
// only the low 16 bits of the result count.
inline uint32_t foldDigits(uint32_t value, const uint8_t* bytes, uint32_t from, uint32_t to) {
    for (uint32_t j = from; j < to; ++j) value = value * 10u + (bytes[j] - uint32_t{'0'});
    return value;
}

constexpr uint32_t kPowersOf10[5] = {1, 10, 100, 1000, 10000};

// One row of numbers across its reads: the samples stored so far and the
// number in progress at the end of the last read.
struct NumberRow {
    uint8_t* strip;
    uint32_t bytesPerSample;
    uint32_t needed; // samples of the row
    uint32_t samples = 0;
    uint32_t accumulator = 0; // digits of the number in progress from earlier reads
    bool inNumber = false;

    // True when that was the row's last sample.
    bool store(uint32_t value) {
        if (bytesPerSample == 2) {
            strip[2 * samples] = static_cast<uint8_t>(value);
            strip[2 * samples + 1] = static_cast<uint8_t>(value >> 8);
        } else {
            strip[samples] = static_cast<uint8_t>(value);
        }
        return ++samples == needed;
    }
};

enum class Scan { More, Failed, Complete };

// Byte by byte from `from`: what the block decoder does where a block holds
// a byte that is neither a digit nor whitespace.
Scan scanBytes(const uint8_t* bytes, uint32_t from, uint32_t n, NumberRow* row, uint32_t* end) {
    for (uint32_t i = from; i < n; ++i) {
        const uint8_t b = bytes[i];
        const uint8_t cls = kClass.of[b];
        if (cls == BYTE_DIGIT) {
            row->accumulator = row->accumulator * 10u + (b - uint32_t{'0'});
            row->inNumber = true;
            continue;
        }
        if (cls == BYTE_OTHER) return Scan::Failed;
        if (row->inNumber) {
            row->inNumber = false;
            const uint32_t value = row->accumulator;
            row->accumulator = 0;
            if (row->store(value)) {
                *end = i;
                return Scan::Complete;
            }
        }
    }
    return Scan::More;
}

// A number carried over from the last read: its digits at the start of
// this one, as scanBytes takes them. *next: the byte behind its end.
Scan finishCarried(const uint8_t* bytes, uint32_t n, NumberRow* row, uint32_t* next, uint32_t* end) {
    uint32_t i = 0;
    uint32_t value = row->accumulator;
    while (i < n && isDigit(bytes[i])) value = value * 10u + (bytes[i++] - uint32_t{'0'});
    *next = i + 1;
    if (i == n) {
        row->accumulator = value;
        return Scan::More;
    }
    if (!isPnmSpace(bytes[i])) return Scan::Failed;
    row->inNumber = false;
    row->accumulator = 0;
    if (row->store(value)) {
        *end = i;
        return Scan::Complete;
    }
    return Scan::More;
}

#if PNM_SSE2
// The digits just before bytes[q], counted down from q - 1, four at most.
// False when one of those four is 255: whitespace, but not to blocks taken
// whole.
bool digitsBefore(const uint8_t* bytes, uint32_t q, uint32_t* run) {
    uint32_t count = 0;
    bool inRun = true;
    for (uint32_t k = 1; k <= 4 && k <= q; ++k) {
        const uint8_t b = bytes[q - k];
        if (b == 0xFF) return false;
        inRun = inRun && isDigit(b);
        count += inRun ? 1u : 0u;
    }
    *run = count;
    return true;
}

// 8-bit samples: blocks of 32 bytes from base taken at once, each storing
// 16 bytes from the row's next sample on; the last block ends at n, over
// bytes taken before. Every block has room for more than those 16, so none
// can store the row's last sample, which the general path must see to find
// the row's end. The read asked for no more bytes than the row has samples
// left (decodeAsciiNumbers), and the samples stored from it are at most one
// carried over from the last read, ended by byte c - 1, and one for each
// two bytes from c to p (a digit and the separator after it; c = 0 when
// none was carried). Blocks go 32 bytes at a time from c, so every block,
// whole or last, has p = c + 32 x k < n: the row has room for at least
// n - 1 - 16 x k samples, which is n - 1 >= 31 for k = 0 and at least
// 16 x k + 1 > 16 for k >= 1.
// Keeps the row's number in progress and its start; returns where the
// general path goes on.
uint32_t takeByteBlocks(const uint8_t* bytes, uint32_t base, uint32_t n, NumberRow* row, uint32_t* start) {
    const uint8_t* const first = bytes + base;
    const uint8_t* const end = bytes + n;
    const uint8_t* p = first; // the next byte to take
    uint8_t* out = row->strip + row->samples;
    uint8_t* const rowEnd = row->strip + row->needed;
    [[maybe_unused]] const auto roomForBlock = [&] { return static_cast<uint32_t>(rowEnd - out) > 16; }; // asserted
    const __m128i whole[2] = {_mm_set1_epi8(-1), _mm_set1_epi8(-1)};
    uint32_t digits = 0, runBefore = 0, count = 0; // digits: of the last block taken
    if (static_cast<uint32_t>(end - p) >= kMaskBlock && digitsBefore(bytes, base, &runBefore)) {
        while (static_cast<uint32_t>(end - p) >= kMaskBlock) {
            assert(roomForBlock());
            if (!takeNumberBlock(p, p - bytes < 4, runBefore, whole, out, &count, &digits)) break;
            out += count;
            p += kMaskBlock;
            runBefore = leadingZeros(~digits); // the digits before the next block
        }
    }
    if (p < end && static_cast<uint32_t>(end - p) < kMaskBlock) {
        // The last block ends at n, over bytes taken before.
        assert(roomForBlock());
        const uint8_t* const q = end - kMaskBlock;
        const __m128i skip = _mm_set1_epi8(static_cast<char>(p - q));
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i live[2] = {_mm_andnot_si128(_mm_cmpgt_epi8(skip, index), whole[0]),
                                 _mm_andnot_si128(_mm_cmpgt_epi8(skip, _mm_add_epi8(index, _mm_set1_epi8(16))), whole[1])};
        if (digitsBefore(bytes, static_cast<uint32_t>(q - bytes), &runBefore) &&
            takeNumberBlock(q, q - bytes < 4, runBefore, live, out, &count, &digits)) {
            out += count;
            p = end;
        }
    }
    if (p == first) return base;
    row->samples = static_cast<uint32_t>(out - row->strip);
    row->inNumber = (digits >> 31) != 0;
    if (row->inNumber) *start = static_cast<uint32_t>(p - bytes) - leadingZeros(~digits);
    return static_cast<uint32_t>(p - bytes);
}
#endif

// The bytes of one read, in blocks: the masks of a block give where its
// numbers start and end, and each number's value comes from its bytes at
// once. *end is the whitespace byte behind the row's last number.
Scan scanNumbers(const uint8_t* bytes, uint32_t n, NumberRow* row, uint32_t* end) {
    uint32_t base = 0;
    if (row->inNumber) {
        const Scan scan = finishCarried(bytes, n, row, &base, end);
        if (scan != Scan::More || row->inNumber) return scan;
    }
    uint32_t start = 0; // of the number in progress, which from here on begins in this read
    for (; base < n; base += kMaskBlock) {
#if PNM_SSE2
        if (row->bytesPerSample == 1 && n >= kMaskBlock) {
            base = takeByteBlocks(bytes, base, n, row, &start);
            if (base >= n) break;
        }
#endif
        const uint32_t length = n - base < kMaskBlock ? n - base : kMaskBlock;
        const ByteMasks m = numberMasks(bytes + base, length);
        const uint32_t valid = length == kMaskBlock ? 0xFFFFFFFFu : (1u << length) - 1u;
        if ((m.first | m.second) != valid) {
            if (row->inNumber) row->accumulator = foldDigits(0, bytes, start, base);
            return scanBytes(bytes, base, n, row, end);
        }
        const uint32_t before = m.first << 1 | (row->inNumber ? 1u : 0u); // the byte before each is a digit
        uint32_t ends = m.second & before;
        uint32_t starts = m.first & ~before;
        while (ends) {
            const uint32_t e = base + lowestBit(ends);
            ends &= ends - 1;
            if (row->inNumber) {
                row->inNumber = false;
            } else {
                start = base + lowestBit(starts);
                starts &= starts - 1;
            }
            uint32_t value = 0;
            const uint32_t digits = e - start;
            if (digits <= 8 && start + 8 <= n) {
                const uint32_t low = loadWord(bytes + start) - kZeros;
                if (digits <= 4) {
                    value = digitWordValue(low, digits);
                } else {
                    const uint32_t high = loadWord(bytes + start + 4) - kZeros;
                    value = digitWordValue(low, 4) * kPowersOf10[digits - 4] + digitWordValue(high, digits - 4);
                }
            } else {
                value = foldDigits(0, bytes, start, e);
            }
            if (row->store(value)) {
                *end = e;
                return Scan::Complete;
            }
        }
        if (starts) { // a number goes on past the block
            start = base + lowestBit(starts);
            row->inNumber = true;
        }
    }
    if (row->inNumber) row->accumulator = foldDigits(0, bytes, start, n);
    return Scan::More;
}

// P2, P3: whitespace-separated decimal numbers. The number in progress
// carries over between reads, so a number may be split across them; a
// number's value is kept modulo 65536. Returns the pixels done.
uint32_t decodeAsciiNumbers(FileReader* in, const ImageHeader& h, uint8_t* strip) {
    const uint32_t width = asBits(h.width);
    const uint32_t bytesPerPixel = asBits(h.bytesPerRow) / width;
    const uint32_t bytesPerSample = h.bitsPerPixel == 16 || h.bitsPerPixel == 48 ? 2u : 1u;
    const uint32_t samplesPerPixel = bytesPerPixel / bytesPerSample;

    NumberRow row{strip, bytesPerSample, width * samplesPerPixel};
    for (;;) {
        const uint32_t pixelsDone = row.samples / samplesPerPixel;
        const uint32_t samplesDone = row.samples % samplesPerPixel;
        // Never more than bytesPerRow: the geometry fits, so no wrap. Of
        // 8-bit samples never more bytes than samples are left, which the
        // block path relies on for its room.
        const uint32_t want = (width - pixelsDone) * (bytesPerPixel - samplesDone);
        const uint8_t* bytes = nullptr;
        const uint32_t n = takeBytes(in, want, &bytes);
        if (n == 0) break;
        uint32_t end = 0;
        const Scan scan = scanNumbers(bytes, n, &row, &end);
        if (scan == Scan::Failed) break;
        if (scan == Scan::Complete) {
            // What was taken past this whitespace byte is the next row's.
            giveBack(in, n - end - 1);
            break;
        }
    }
    // The rest of the row and its padding cleared: an unfinished row keeps
    // only its samples, as though stored one by one.
    for (uint32_t i = row.samples * bytesPerSample; i < asBits(h.rowStride); ++i) strip[i] = 0;
    return row.samples / samplesPerPixel;
}

// Samples above maxValue become maxValue. An 8-bit row's maxValue is at
// most 255.
void clampRow(uint8_t* row, uint32_t count, int32_t maxValue) {
    if (maxValue >= 255) return;
    const uint8_t limit = static_cast<uint8_t>(asBits(maxValue));
    for (uint32_t i = 0; i < count; ++i) row[i] = row[i] > limit ? limit : row[i];
}

// A pixmap's samples on the full range: a 24-bit bitmap has no field for
// their range. Each sample is taken as maxValue when above it.
void scaleBytes(uint8_t* row, uint32_t count, int32_t maxValue) {
    ByteScale scale;
    makeByteScale(asBits(maxValue), &scale);
    for (uint32_t i = 0; i < count; ++i) row[i] = scale.of[row[i]];
}

} // namespace

// P4 (complemented) and P5, P6 (as they are): the row's bytes from as many
// blocks as hold them. False when the file ends first.
bool takeRawRow(FileReader* in, uint8_t* strip, uint32_t rowBytes, bool complement) {
    for (uint32_t done = 0; done < rowBytes;) {
        const uint8_t* bytes = nullptr;
        const uint32_t n = takeBytes(in, rowBytes - done, &bytes);
        if (n == 0) return false;
        uint8_t* out = strip + done; // a pointer, so that the loop below vectorises
        if (complement) {
            for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~bytes[i]);
        } else {
            hostCopy(out, bytes, n);
        }
        done += n;
    }
    return true;
}

int32_t readRows(FileReader* in, ImageHeader* header, uint8_t* strip) {
    const ImageHeader& h = *header;
    assert(loadRowsFit(h));
    const uint32_t width = asBits(h.width); // not negative: the geometry fits
    const uint32_t rowBytes = asBits(h.bytesPerRow);

    uint32_t pixelsDone = 0;
    switch (h.pnmType) {
    case 1: pixelsDone = decodeAsciiBits(in, width, strip); break;
    case 4: return takeRawRow(in, strip, rowBytes, true) ? RESULT_OK : RESULT_READ_FAILED;
    case 5:
    case 6:
        if (!takeRawRow(in, strip, rowBytes, false)) return RESULT_READ_FAILED;
        pixelsDone = width;
        break;
    default: // 2, 3
        if (width > 0) pixelsDone = decodeAsciiNumbers(in, h, strip);
        break;
    }

    if (pixelsDone != width) return RESULT_READ_FAILED;
    if (h.bitsPerPixel == 8) clampRow(strip, rowBytes, h.maxValue);
    // The header reader gives 24 bits up to maxval 255 and 48 above it.
    if (h.bitsPerPixel == 24 && h.maxValue >= 0 && h.maxValue < 255) scaleBytes(strip, rowBytes, h.maxValue);
    if (h.bitsPerPixel == 48 && h.maxValue > 255 && h.maxValue < 65535)
        scaleWideRow(strip, rowBytes / 2, wideScale(asBits(h.maxValue)), h.pnmType == 3); // P3: low byte first
    return RESULT_OK;
}
