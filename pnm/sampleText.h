// The texts the ASCII writers put into a file, computed at compile time so
// that no row formats a number: "0 " .. "255 " for a sample, and for a byte
// of a 1-bit row its eight digits ("1" for a bit of 0).
#ifndef PNM_SAMPLE_TEXT_H
#define PNM_SAMPLE_TEXT_H

#include <stdint.h>

// A sample's decimal digits and one blank, in the first `length` bytes of
// `word` (the first in its low byte); the bytes behind them are blanks, so
// that a fixed 4-byte store is safe wherever 4 bytes are free.
struct SampleText {
    uint32_t word;
    uint32_t length;
};

struct SampleTexts {
    SampleText of[256];
};

constexpr SampleTexts makeSampleTexts() {
    SampleTexts t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint8_t text[4] = {' ', ' ', ' ', ' '};
        uint8_t digits[3] = {};
        uint32_t count = 0;
        uint32_t rest = v;
        do {
            digits[count++] = static_cast<uint8_t>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        for (uint32_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        SampleText& s = t.of[v];
        s.length = count + 1;
        for (uint32_t i = 0; i < 4; ++i) s.word |= static_cast<uint32_t>(text[i]) << (8 * i);
    }
    return t;
}

inline constexpr SampleTexts kSampleTexts = makeSampleTexts();

constexpr uint32_t textOf(const char (&four)[5]) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(four[i])) << (8 * i);
    return word;
}

static_assert(kSampleTexts.of[0].length == 2 && kSampleTexts.of[0].word == textOf("0   "), "0 ");
static_assert(kSampleTexts.of[99].length == 3 && kSampleTexts.of[99].word == textOf("99  "), "99 ");
static_assert(kSampleTexts.of[100].length == 4 && kSampleTexts.of[100].word == textOf("100 "), "100 ");
static_assert(kSampleTexts.of[255].length == 4 && kSampleTexts.of[255].word == textOf("255 "), "255 ");
static_assert(kSampleTexts.of[7].length == 2 && kSampleTexts.of[7].word == textOf("7   "), "7 ");

// The digits of one row byte in a P1 raster, most significant bit (leftmost
// pixel) first: a bit of 0 is "1", a bit of 1 is "0", since the file's 1 is
// black.
struct BitDigits {
    uint8_t of[256][8];
};

constexpr BitDigits makeBitDigits() {
    BitDigits t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 8; ++j) t.of[b][j] = static_cast<uint8_t>('1' - ((b >> (7 - j)) & 1u));
    return t;
}

inline constexpr BitDigits kBitDigits = makeBitDigits();

static_assert(kBitDigits.of[0xA0][0] == '0' && kBitDigits.of[0xA0][1] == '1' && kBitDigits.of[0xA0][2] == '0' &&
                  kBitDigits.of[0xA0][7] == '1',
              "bits of 0xA0");

// The longest line of a plain raster, its new line not counted, as the
// format asks.
constexpr uint32_t kPlainLine = 70;

#endif // PNM_SAMPLE_TEXT_H
