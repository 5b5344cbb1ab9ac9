// Samples above the maxval in a graymap's or pixmap's raster, counted from
// the file's own bytes. The filter says nothing of them: it clamps 8-bit
// samples to the maxval, keeps only the low bits of an ASCII number too
// large for its sample, and passes 16-bit samples on as they are.
#ifndef PNMHOST_ABOVE_MAXVAL_H
#define PNMHOST_ABOVE_MAXVAL_H

#include <cstddef>
#include <cstdint>

struct AboveMaxval {
    uint64_t samples = 0; // above the maxval
    uint64_t tooWide = 0; // of those, ASCII numbers above what the sample holds (255, or 65535 for 16 bits)
    uint64_t firstTooWide = 0; // the first of those, as written (saturated at 2^30)
    bool ended = false;   // an ASCII raster's last sample was counted: `end` holds
    uint64_t end = 0;     // the offset, from the raster's first byte, of the byte that ended it
};

// A raster's bytes, fed in file order from its first byte, as the filter's
// raster reader takes them: raw samples (16-bit ones most significant byte
// first), or ASCII numbers between runs of PNM whitespace.
class AboveMaxvalCounter {
public:
    // `samples` in the whole raster, each `wide` (16 bits) or not.
    AboveMaxvalCounter(bool ascii, bool wide, uint32_t maxval, uint64_t samples);
    // False once the last sample is counted, or a byte that is no part of
    // an ASCII raster ended it; the rest of `bytes` is not looked at.
    bool feed(const uint8_t* bytes, size_t count);
    const AboveMaxval& counted() const { return counted_; }

private:
    void number(uint64_t value);
    void tooWideAt(const uint8_t* bytes, uint32_t ends); // the first too wide number, from the lowest of `ends`
    void asciiBytes(const uint8_t* bytes, size_t count, uint64_t at);
    bool asciiBlock(const uint8_t* bytes); // 32 bytes; false when they need asciiBytes

    bool ascii_, wide_;
    uint32_t maxval_, widest_;
    char maxvalText_[12] = {}, widestText_[12] = {}; // in decimal
    uint32_t maxvalDigits_, widestDigits_;
    uint64_t left_;         // samples still to come
    uint64_t fed_ = 0;      // bytes fed so far
    int pending_ = -1;      // raw 16 bits: the high byte of a sample split between two pieces
    uint64_t value_ = 0;    // ASCII: the number so far, saturated
    uint32_t digits_ = 0;   // and its digits so far, saturated
    AboveMaxval counted_;
};

#endif // PNMHOST_ABOVE_MAXVAL_H
