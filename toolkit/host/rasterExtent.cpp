/*
 * Finds where a raster ends by walking the file's bytes, without decoding a pixel. rasterExtent
 * computes the end of raw types from the header and the file size, and counts samples in blocks
 * for the ASCII types. The end of a COMPLETE extent goes to trailingBytes, which looks past
 * whitespace for more data, and imageCount repeats header, extent and trailing bytes for each
 * further image. Offsets count from the start of the file throughout. The last functions put the
 * findings into words.
 */
#include "toolkit/host/rasterExtent.h"

#include <cstring>
#include <vector>

#include "pnm/byteMasks.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/simd.h"

namespace {

// The scanners and imageCount take a read shorter than this for the end of the file, so readAt may
// come up short nowhere else.
constexpr size_t kBlock = 64 * 1024;

// Widened before the multiplication, since three times a 32-bit width can pass 2^32.
uint64_t samplesPerRow(const PnmLayout& layout) {
    return static_cast<uint64_t>(layout.width) * (layout.type == 3 || layout.type == 6 ? 3u : 1u);
}

// Reads no raster byte: the file size alone decides. With rows of 30 bytes and 100 bytes present
// out of 300, it reports 3 complete rows and ENDS_EARLY.
RasterExtent rawExtent(FileBytes& file, const PnmLayout& layout) {
    RasterExtent e;
    const uint64_t row = rawRowBytes(layout);
    e.needed = rawRasterBytes(layout);
    const uint64_t size = file.size();
    // A raster offset at or past the end of the file gives 0 here instead of wrapping round.
    const uint64_t there = size > layout.rasterOffset ? size - layout.rasterOffset : 0;
    if (there >= e.needed) {
        e.found = e.needed;
        e.rows = layout.height;
        e.end = layout.rasterOffset + e.needed;
        return e;
    }
    e.status = RasterExtent::ENDS_EARLY;
    e.found = there;
    e.rows = row ? there / row : 0;
    return e;
}

// P1: the filter takes the digits 0 and 1 and skips every other byte.
RasterExtent bitmapExtent(FileBytes& file, const PnmLayout& layout) {
    RasterExtent e;
    e.needed = static_cast<uint64_t>(layout.width) * layout.height;
    std::vector<uint8_t> block(kBlock);
    bool inComment = false;
    uint64_t commentAt = 0;
    for (uint64_t at = layout.rasterOffset; e.found < e.needed;) {
        const size_t got = file.readAt(at, block.data(), kBlock);
        for (size_t i = 0; i < got; ++i) {
            // 32 bytes of digits 0 and 1 and whitespace at once, outside a
            // comment, while the last pixel is not among them.
            if (!inComment && got - i >= kMaskBlock) {
                const ByteMasks bits = bitDigitMasks(block.data() + i, kMaskBlock);
                const uint32_t digits = bits.first | bits.second;
                const uint32_t count = bitCount(digits);
                if ((digits | numberMasks(block.data() + i, kMaskBlock).second) == 0xFFFFFFFFu &&
                    e.found + count < e.needed) {
                    // The test above is strict, so the last pixel always reaches the byte loop,
                    // which alone sets the end. The step is one short because the for loop adds
                    // the other.
                    e.found += count;
                    i += kMaskBlock - 1;
                    continue;
                }
            }
            const uint8_t b = block[i];
            if (b == '0' || b == '1') {
                // The comment's offset is kept only once a digit turns up in it, so a comment
                // without 0 or 1 leaves no trace. The digit still counts as a pixel below and can
                // complete the raster.
                if (inComment && e.commentDigits++ == 0) e.firstComment = commentAt;
                if (++e.found == e.needed) {
                    e.end = at + i + 1;
                    break;
                }
            } else if (inComment) {
                inComment = b != '\n' && b != '\r';
            } else if (b == '#') {
                inComment = true;
                commentAt = at + i;
            } else if (!isPnmSpace(b) && b != '\v' && b != '\f' && e.skipped++ == 0) {
                e.firstSkipped = at + i;
                e.firstSkippedByte = b;
            }
        }
        at += got;
        if (got < kBlock) break;
    }
    // The width is not 0 here: rasterExtent answers for empty images before it calls the scanners.
    e.rows = e.found / layout.width;
    if (e.found < e.needed) e.status = RasterExtent::ENDS_EARLY;
    return e;
}

// A number counts when the whitespace after it is met, not at its digits. inNumber carries an open
// number across both the 32-byte steps and the file blocks, so one split between two reads counts
// once.
RasterExtent asciiExtent(FileBytes& file, const PnmLayout& layout) {
    RasterExtent e;
    const uint64_t perRow = samplesPerRow(layout);
    e.needed = perRow * layout.height;
    std::vector<uint8_t> block(kBlock);
    uint64_t at = layout.rasterOffset;
    bool inNumber = false;
    bool done = false;
    while (!done) {
        const size_t got = file.readAt(at, block.data(), kBlock);
        for (size_t i = 0; i < got && !done;) {
            // 32 bytes of digits and whitespace at once, while the last
            // sample is not among them: only the numbers ending there count.
            if (got - i >= kMaskBlock) {
                const ByteMasks m = numberMasks(block.data() + i, kMaskBlock);
                if ((m.first | m.second) == 0xFFFFFFFFu) {
                    // Bit i stands for byte i; a number ends at whitespace whose previous byte is
                    // a digit. For "12 7 " the digits are 01011 and the whitespace 10100; digits
                    // shifted by one are 10110, and the AND leaves 10100, two numbers. The carried
                    // bit 0 closes a number left open by the bytes before.
                    const uint32_t ends = m.second & (m.first << 1 | (inNumber ? 1u : 0u));
                    const uint32_t count = bitCount(ends);
                    if (e.found + count < e.needed) {
                        e.found += count;
                        inNumber = m.first >> 31 != 0;
                        i += kMaskBlock;
                        continue;
                    }
                }
            }
            // Where the masks do not settle it, up to 32 bytes go one by one, then the masks are
            // tried again.
            const size_t stop = got - i < kMaskBlock ? got : i + kMaskBlock;
            for (; i < stop; ++i) {
                const uint8_t b = block[i];
                if (isDigit(b)) {
                    inNumber = true;
                } else if (!isPnmSpace(b)) {
                    // A number that runs straight into this byte is not counted, as no whitespace
                    // ended it.
                    e.status = RasterExtent::STOPPED;
                    e.stopOffset = at + i;
                    e.stopByte = b;
                    e.rows = perRow ? e.found / perRow : 0;
                    return e;
                } else if (inNumber) {
                    inNumber = false;
                    if (++e.found == e.needed) {
                        // The end is the whitespace byte itself, which stays outside the image.
                        e.end = at + i;
                        done = true;
                        break;
                    }
                }
            }
        }
        at += got;
        if (got < kBlock) break;
    }
    e.rows = perRow ? e.found / perRow : layout.height;
    // Only the very last number may be the open one: with 6 samples needed, 5 found and digits at
    // the end give ENDS_IN_NUMBER, but 4 found give ENDS_EARLY.
    if (e.found < e.needed) e.status = inNumber && e.found + 1 == e.needed ? RasterExtent::ENDS_IN_NUMBER : RasterExtent::ENDS_EARLY;
    if (e.status == RasterExtent::ENDS_IN_NUMBER) e.end = at;
    return e;
}

} // namespace

size_t BufferBytes::readAt(uint64_t offset, uint8_t* to, size_t count) {
    // This test comes first so that the subtraction below cannot wrap; comparing with the
    // remainder also avoids an overflow in offset + count.
    if (offset >= size_) return 0;
    const size_t n = count < size_ - offset ? count : static_cast<size_t>(size_ - offset);
    std::memcpy(to, bytes_ + offset, n);
    return n;
}

// The header's raster offset counts from its own magic number: a header at 1,000 whose raster
// starts 15 bytes in gives 1,015.
PnmLayout layoutOf(const StandardHeader& header, uint64_t headerOffset) {
    PnmLayout l;
    l.type = header.type;
    l.width = header.width;
    l.height = header.height;
    l.maxval = header.maxval;
    l.rasterOffset = headerOffset + header.rasterOffset;
    return l;
}

bool isRawType(int type) { return type >= 4 && type <= 6; }

uint64_t rawRasterBytes(const PnmLayout& layout) {
    const uint64_t row = rawRowBytes(layout);
    // A 16-bit P6 row is up to 6 x (2^31 - 1) bytes: times the height it
    // can pass 2^64, and no file holds that.
    return layout.height != 0 && row > UINT64_MAX / layout.height ? UINT64_MAX : row * layout.height;
}

uint64_t rawRowBytes(const PnmLayout& layout) {
    const int32_t bits = loadBitsPerPixel(layout.type, layout.maxval);
    return rowgeometry::fileRowBytes<uint64_t>(layout.type, static_cast<uint64_t>(bits), layout.width);
}

// An image without pixels is complete where its raster would start, whatever its type.
RasterExtent rasterExtent(FileBytes& file, const PnmLayout& layout) {
    if (layout.height == 0 || layout.width == 0) {
        RasterExtent e;
        e.end = layout.rasterOffset;
        e.rows = layout.height;
        return e;
    }
    if (isRawType(layout.type)) return rawExtent(file, layout);
    return layout.type == 1 ? bitmapExtent(file, layout) : asciiExtent(file, layout);
}

Trailing trailingBytes(FileBytes& file, uint64_t end) {
    Trailing t;
    const uint64_t size = file.size();
    if (end >= size) return t;
    uint8_t block[4096];
    for (uint64_t at = end; at < size;) {
        const size_t got = file.readAt(at, block, sizeof block);
        if (got == 0) return t;
        for (size_t i = 0; i < got; ++i) {
            if (isPnmSpace(block[i])) continue;
            // The count includes the whitespace before the first other byte: an end of 100, a size
            // of 110 and data from 102 give 10 bytes and first = 102.
            t.bytes = size - end;
            t.first = at + i;
            uint8_t magic[2] = {};
            // Read afresh from the file, as the two magic bytes may straddle two blocks.
            t.anotherImage = file.readAt(t.first, magic, 2) == 2 && magic[0] == 'P' && isMagicDigit(magic[1]);
            return t;
        }
        at += got;
    }
    return t;
}

uint32_t imageCount(FileBytes& file, uint64_t firstEnd) {
    uint32_t images = 1;
    // Past kMostImages the count stops: kImagesAtLeast says so.
    std::vector<uint8_t> head(kBlock);
    for (uint64_t end = firstEnd; images < kMostImages;) {
        const Trailing next = trailingBytes(file, end);
        if (!next.anotherImage) break;
        const uint64_t at = next.first; // the next header, its leading whitespace found already
        const size_t got = file.readAt(at, head.data(), head.size());
        const StandardHeader header = readStandardHeader(head.data(), got, got < head.size());
        // Counted before its header and raster are checked, so a damaged image is included but
        // ends the walk, having no known end to go on from.
        ++images;
        if (header.status != StandardHeader::READ) break;
        const RasterExtent e = rasterExtent(file, layoutOf(header, at));
        if (e.status != RasterExtent::COMPLETE) break;
        end = e.end;
    }
    return images;
}

std::string withCommas(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1204000 has 7 digits,
        // so commas precede indexes 1 and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string trailingWarning(const Trailing& trailing) {
    if (trailing.bytes == 0) return std::string();
    const std::string count = (trailing.atLeast ? "at least " : "") + withCommas(trailing.bytes) +
                              (trailing.bytes == 1 ? " byte" : " bytes");
    return trailing.anotherImage ? count + " after the image: a second image follows; only the first is read"
                                 : count + " after the image, not read";
}
