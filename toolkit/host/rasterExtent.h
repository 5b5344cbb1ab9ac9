// Where a PNM image ends in a file, read from the file's own bytes: how far
// its raster goes, what follows it, and how many images the file holds one
// after another (as `cat a.ppm b.ppm` makes them).
#ifndef PNMHOST_RASTER_EXTENT_H
#define PNMHOST_RASTER_EXTENT_H

#include <cstddef>
#include <cstdint>

#include "toolkit/host/standardHeader.h"

// A file's bytes by offset.
class FileBytes {
public:
    virtual ~FileBytes() = default;
    virtual uint64_t size() const = 0;
    // Up to `count` bytes from `offset` into `to`; fewer only at the end.
    virtual size_t readAt(uint64_t offset, uint8_t* to, size_t count) = 0;
};

// Bytes in memory, read as a file's.
class BufferBytes : public FileBytes {
public:
    BufferBytes(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* to, size_t count) override;

private:
    const uint8_t* bytes_;
    size_t size_;
};

// One image's header as read: its magic digit (1 to 6), size and maxval,
// and where its raster begins.
struct PnmLayout {
    int type = 0;
    uint32_t width = 0, height = 0, maxval = 1;
    uint64_t rasterOffset = 0;
};
PnmLayout layoutOf(const StandardHeader& header, uint64_t headerOffset);

// The bytes of one raw row (P4, P5, P6), and of the raster (UINT64_MAX
// when that passes 2^64).
uint64_t rawRowBytes(const PnmLayout& layout);
uint64_t rawRasterBytes(const PnmLayout& layout);
bool isRawType(int type);

struct RasterExtent {
    enum Status {
        COMPLETE,       // every sample is there
        ENDS_EARLY,     // the file ends first
        STOPPED,        // a byte that is no part of an ASCII raster ends it first
        ENDS_IN_NUMBER, // a P2/P3 raster's last number runs to the end of the file: the filter
                        // stores a number only once whitespace follows it
    };
    Status status = COMPLETE;
    uint64_t end = 0;                // COMPLETE: the first byte after the last sample
    uint64_t rows = 0;               // the complete rows found
    uint64_t found = 0, needed = 0;  // bytes (raw) or samples (ASCII) found and declared
    uint64_t stopOffset = 0;         // STOPPED: the byte, and its value
    uint8_t stopByte = 0;
    // P1, up to the raster's end: the bytes the filter skips that are
    // neither whitespace nor in a comment ("#" up to LF or CR, which other
    // readers skip), the first of them; and the 0 and 1 digits inside such
    // comments, which the filter reads as pixels, and where the first of
    // those comments begins.
    uint64_t skipped = 0, firstSkipped = 0;
    uint8_t firstSkippedByte = 0;
    uint64_t commentDigits = 0, firstComment = 0;
};

// The raster as this filter reads it: raw bytes; P2/P3 numbers between runs
// of whitespace up to any other byte, each ended by whitespace; P1 digits 0
// and 1, every other byte skipped, separators optional.
RasterExtent rasterExtent(FileBytes& file, const PnmLayout& layout);

// What lies after an image that ends at `end`, whitespace aside: the count
// of the bytes from `end` on (0 when they are all whitespace), and whether
// a PNM magic number begins them.
struct Trailing {
    uint64_t bytes = 0;
    bool anotherImage = false;
    bool atLeast = false; // the bytes are those of a copy that stopped short of the input's end
    uint64_t first = 0;   // bytes > 0: the offset of the first byte that is not whitespace
};
Trailing trailingBytes(FileBytes& file, uint64_t end);

// The images one after another, counting the first, which ends at
// `firstEnd`: each next one read by the standard grammar after the
// whitespace that follows the last; an image that is cut short still counts.
// The count stops at kMostImages: a count, not a decoder.
constexpr uint32_t kMostImages = 100000;
uint32_t imageCount(FileBytes& file, uint64_t firstEnd);

// The warning for bytes after the image; empty when there are none.
std::string trailingWarning(const Trailing& trailing);

// 1,204,000: a count with thousands separators.
std::string withCommas(uint64_t n);

#endif // PNMHOST_RASTER_EXTENT_H
