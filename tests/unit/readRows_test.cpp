// readRows, as a table of tiny files: each row of the table is a file, the
// strip rows it decodes to (the strip starts filled with 0xA5, so bytes the
// decoder must leave alone show), the file offset behind each row, and the
// failure of the call after the last good row. Every case also runs with
// small blocks in the reader, filled by still smaller reads of the kernel,
// which splits rows, numbers and digit runs across blocks. Then the call
// pattern: the rows make no kernel call but the reads of the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/support/kernelTest.h"
#include "tests/support/readerOver.h"
#include "tests/support/referenceRows.h"
#include "pnm/fullRange.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"

namespace {

using tk::Bytes;

constexpr uint8_t kPrefill = 0xA5;

using tk::hex;

std::string show(const Bytes& b) {
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x ", v);
        s += t;
    }
    return s;
}

// A file's reader, with blocks of `chunk` bytes (0: the load driver's)
// that the kernel fills in reads of half that, and the header as the load
// driver completes it before the first row.
struct Opened {
    Opened(tk::TestKernel& k, const std::string& text, uint32_t chunk)
        : file(k.openMemory(tk::bytesOf(text))), reader(file, chunk ? chunk : uint32_t{FILE_BLOCK_BYTES}) {
        k.readChunk(chunk > 1 ? (chunk + 1) / 2 : 0);
        EXPECT_TRUE(reader.started);
        EXPECT_EQ(readHeader(&reader.in, &h), RESULT_OK);
        h.rowsPerStrip = 1;
        h.rowStride = asSigned(rowStrideOf(h.bitsPerPixel, h.width));
    }
    int32_t row(uint8_t* strip) { return readRows(&reader.in, &h, strip); }
    int64_t at() const { return bytesTaken(&reader.in); }

    FltHandle file;
    tk::ReaderOver reader;
    ImageHeader h{};
};

struct RowCase {
    const char* name;
    std::string file;
    std::vector<const char*> rows; // strip rows of the calls that succeed
    std::vector<int> ends = {};    // file offset behind each of those rows
    int32_t failure = RESULT_OK;   // result of the call after them, if any
    const char* failedStrip = nullptr;
};

std::string S(const char* s, size_t n) { return std::string(s, n); }

const RowCase kCases[] = {
    // P1: digits, separators optional, everything else skipped.
    {"p1_separated", "P1 10 2\n1 0 1 0 0 0 0 0 1 1\n0 1 0 1 1 1 1 1 0 0\n", {"5f 25 a5 a5", "a0 e5 a5 a5"}, {27, 47}},
    {"p1_packed", "P1 10 2\n1010000011\n0101111100\n", {"5f 25 a5 a5", "a0 e5 a5 a5"}, {18, 29}},
    {"p1_comment_digits_count", "P1 3 1\n# 1 x\n010\n", {"45 a5 a5 a5"}, {15}},
    {"p1_other_bytes_skipped", S("P1 4 1\n1x2\v0\xff-1#0", 17), {"55 a5 a5 a5"}, {17}},
    {"p1_no_final_newline", "P1 3 1\n011", {"85 a5 a5 a5"}, {10}},
    {"p1_width_33", "P1 33 1\n000000000000000000000000000000001", {"ff ff ff ff 25 a5 a5 a5"}, {41}},
    {"p1_truncated", "P1 3 2\n011\n10", {"85 a5 a5 a5"}, {10}, RESULT_READ_FAILED, "45 a5 a5 a5"},
    {"p1_width_0", "P1 0 2\n", {"", ""}, {7, 7}},
    // P4: inverted bytes, padding bits too.
    {"p4_width_10", S("P4 10 2\n\x0f\x40\x00\xff", 12), {"f0 bf a5 a5", "ff 00 a5 a5"}, {10, 12}},
    {"p4_width_33", S("P4 33 1\n\0\0\0\0\x7f", 13), {"ff ff ff ff 80 a5 a5 a5"}, {13}},
    {"p4_truncated", S("P4 10 2\n\x0f\x40\x00", 11), {"f0 bf a5 a5"}, {10}, RESULT_READ_FAILED,
     "ff bf a5 a5"},
    {"p4_width_0", "P4 0 1\n", {""}, {7}},
    // P5: the file's bytes, clamped when 8-bit; graymaps are not scaled.
    {"p5_width_3", "P5 3 2 255\n\x01\x02\x03\x04\x05\x06", {"01 02 03 a5", "04 05 06 a5"}, {14, 17}},
    {"p5_width_5", "P5 5 1 255\n\x01\x02\x03\x04\x05", {"01 02 03 04 05 a5 a5 a5"}, {16}},
    {"p5_clamp", "P5 3 1 100\n\x64\xc8\xff", {"64 64 64 a5"}},
    {"p5_16bit_file_order", S("P5 3 1 1000\n\x03\xe8\x00\x01\xff\xff", 18), {"03 e8 00 01 ff ff a5 a5"}},
    {"p5_truncated", "P5 3 2 255\n\x01\x02\x03\x04\x05", {"01 02 03 a5"}, {14}, RESULT_READ_FAILED, "04 05 03 a5"},
    // P6.
    {"p6_width_2", "P6 2 1 255\n\x01\x02\x03\x04\x05\x06", {"01 02 03 04 05 06 a5 a5"}, {17}},
    // Pixmaps on the full range: v of maxval M is (255 v + M/2) / M, after the clamp.
    {"p6_clamp_scaled", S("P6 1 1 100\n\x65\x64\x00", 14), {"ff ff 00 a5"}},
    {"p6_maxval_1", S("P6 1 1 1\n\x01\x00\x02", 12), {"ff 00 ff a5"}},
    {"p6_maxval_0_clamped", S("P6 1 1 0\n\x05\x00\x01", 12), {"00 00 00 a5"}},
    {"p6_maxval_63", S("P6 1 1 63\n\x01\x20\x3f", 13), {"04 82 ff a5"}},
    {"p6_maxval_254", S("P6 1 1 254\n\x7f\xfd\xfe", 14), {"80 fe ff a5"}},
    {"p6_16bit_scaled_file_order", S("P6 1 1 1000\n\x03\xe8\x00\x01\x07\xd0", 18), {"ff ff 00 42 ff ff a5 a5"}},
    {"p6_16bit_file_order", "P6 1 1 65535\n\x01\x02\x03\x04\xff\xfe", {"01 02 03 04 ff fe a5 a5"}, {19}},
    // P2: numbers, cleared row, 16-bit least significant byte first.
    {"p2_width_3", "P2 3 2 255\n0 7 255\n1 2 3\n", {"00 07 ff 00", "01 02 03 00"}, {19, 25}},
    {"p2_width_5", "P2 5 1 9\n1 2 3 4 5\n", {"01 02 03 04 05 00 00 00"}, {19}},
    {"p2_clamp", "P2 3 1 100\n200 100 300\n", {"64 64 2c 00"}},
    {"p2_16bit_lsb_first", "P2 3 1 1000\n1000 0 65535\n", {"e8 03 00 00 ff ff 00 00"}, {25}},
    {"p2_maxval_256_two_bytes", "P2 2 1 256\n256 1\n", {"00 01 01 00"}},
    {"p2_modulo_65536", "P2 1 1 65535\n65537\n", {"01 00 00 00"}},
    {"p2_8bit_keeps_low_byte", "P2 1 1 255\n65836\n", {"2c 00 00 00"}},
    {"p2_byte_255_separates", S("P2 2 1 255\n4\xff" "5\n", 15), {"04 05 00 00"}, {15}},
    {"p2_whitespace_runs", "P2 2 1 255\n\r\n\t  7 \t\r\n  8\n", {"07 08 00 00"}, {25}},
    {"p2_vt_fails", "P2 2 1 255\n4\v5\n", {}, {}, RESULT_READ_FAILED, "00 00 00 00"},
    {"p2_ff_fails", "P2 2 1 255\n4 \f5\n", {}, {}, RESULT_READ_FAILED, "04 00 00 00"},
    {"p2_minus_fails", "P2 2 1 255\n4 -5\n", {}, {}, RESULT_READ_FAILED, "04 00 00 00"},
    {"p2_hash_fails", "P2 2 1 255\n4 #5\n", {}, {}, RESULT_READ_FAILED, "04 00 00 00"},
    {"p2_last_number_unterminated", "P2 2 1 255\n4 5", {}, {}, RESULT_READ_FAILED, "04 00 00 00"},
    {"p2_truncated_second_row", "P2 2 2 255\n1 2\n3", {"01 02 00 00"}, {15}, RESULT_READ_FAILED, "00 00 00 00"},
    {"p2_width_0", "P2 0 2 255\n", {"", ""}, {11, 11}},
    // VT and FF inside a 32-byte block taken at once: still not whitespace.
    {"p2_vt_in_a_block_first_half", "P2 40 1 255\n" "12 12 12 12 12\v12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 ",
     {}, {}, RESULT_READ_FAILED,
     "0c 0c 0c 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"p2_vt_in_a_block_second_half", "P2 40 1 255\n" "12 12 12 12 12 12 7\v12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 ",
     {}, {}, RESULT_READ_FAILED,
     "0c 0c 0c 0c 0c 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"p2_ff_in_a_block", "P2 40 1 255\n" "1 2 3 4 5 6 7 8 9 10 11 12 13\f14 15 16 17 18 19 20 21 22 23 24 ",
     {}, {}, RESULT_READ_FAILED,
     "01 02 03 04 05 06 07 08 09 0a 0b 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    // Ten numbers taken in one block, then a failure: the row keeps those ten.
    {"p2_fails_after_a_block", "P2 40 1 255\n" "12 12 12 12 12 12 12 12 12 12 12#", {}, {}, RESULT_READ_FAILED,
     "0c 0c 0c 0c 0c 0c 0c 0c 0c 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    // P3.
    {"p3_width_2", "P3 2 1 255\n1 2 3 4 5 6\n", {"01 02 03 04 05 06 00 00"}, {23}},
    {"p3_clamp_scaled", "P3 1 1 100\n101 100 7\n", {"ff ff 12 00"}},
    {"p3_16bit_scaled_lsb_first", "P3 1 1 1023\n1023 512 0\n", {"ff ff 20 80 00 00 00 00"}},
    {"p3_maxval_256", "P3 1 1 256\n256 128 1\n", {"ff ff 00 80 00 01 00 00"}},
    {"p3_16bit_lsb_first", "P3 1 1 65535\n1 256 65535\n", {"01 00 00 01 ff ff 00 00"}, {25}},
    {"p3_rows_not_lines", "P3 2 2 255\n1 2 3 4\n5 6 7 8 9\n10 11 12\n", {"01 02 03 04 05 06 00 00", "07 08 09 0a 0b 0c 00 00"},
     {23, 38}},
    {"p3_truncated", "P3 2 2 9\n1 2 3 4 5 6\n7 8 9", {"1c 39 55 71 8e aa 00 00"}, {21}, RESULT_READ_FAILED,
     "07 08 00 00 00 00 00 00"},
};

std::ostream& operator<<(std::ostream& os, const RowCase& c) { return os << c.name; }

class ReadRowsTest : public tk::KernelTestWithParam<std::tuple<RowCase, uint32_t>> {};

TEST_P(ReadRowsTest, Decodes) {
    const RowCase& c = std::get<0>(GetParam());
    Opened f(kernel(), c.file, std::get<1>(GetParam()));
    // Exactly as large as the driver allocates it, so that the sanitizer
    // sees any access past it.
    Bytes strip(static_cast<size_t>(f.h.rowStride), kPrefill);
    for (size_t r = 0; r < c.rows.size(); ++r) {
        ASSERT_EQ(tk::resultName(f.row(strip.data())), "RESULT_OK") << "row " << r;
        EXPECT_EQ(show(strip), show(hex(c.rows[r]))) << "row " << r;
        if (r < c.ends.size()) EXPECT_EQ(f.at(), c.ends[r]) << "row " << r;
    }
    if (c.failure != RESULT_OK) {
        EXPECT_EQ(tk::resultName(f.row(strip.data())), tk::resultName(c.failure));
        if (c.failedStrip) EXPECT_EQ(show(strip), show(hex(c.failedStrip)));
    }
    kernel().closeHandle(f.file);
}

std::vector<std::tuple<RowCase, uint32_t>> withChunks() {
    std::vector<std::tuple<RowCase, uint32_t>> out;
    for (const RowCase& c : kCases)
        for (uint32_t chunk : {0u, 1u, 2u, 3u, 7u}) out.emplace_back(c, chunk);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadRowsTest, ::testing::ValuesIn(withChunks()),
                         [](const auto& info) {
                             const uint32_t chunk = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (chunk ? "_chunk" + std::to_string(chunk) : "");
                         });

// Long rows in many layouts, decoded in blocks, against the byte-by-byte
// reference: every row's defined bytes, the file position behind it, and
// the row a damaged byte fails, at several read chunk sizes.
struct LongRows {
    const char* name;
    const char* header;
    int width, rows;
    // The text of sample (or pixel) i; the raster is their concatenation.
    std::string (*sample)(uint32_t i, uint32_t r);
};

std::string bitText(uint32_t i, uint32_t r) {
    const char digit = (r >> 7 & 1u) ? '1' : '0';
    switch (i % 5) {
    case 0: return std::string(1, digit) + " ";
    case 1: return std::string(1, digit);
    case 2: return std::string(1, digit) + (r % 23 == 0 ? "\n# 1 0\n" : "\n");
    case 3: return std::string(1, digit) + "\r\n\t";
    default: return r % 3 ? std::string(1, digit) : std::string(1, digit) + "x ";
    }
}
std::string pairText(uint32_t, uint32_t r) { return (r >> 9 & 1u) ? "1 " : "0 "; }
std::string digitRunText(uint32_t i, uint32_t r) { return std::string(1, (r >> 11 & 1u) ? '1' : '0') + (i % 70 == 69 ? "\n" : ""); }
std::string numberText(uint32_t, uint32_t r) {
    static const char* const kSeparators[] = {" ", " ", " ", "\n", "\t", "\r\n", "  ", "\xff"};
    const uint32_t kind = r % 16;
    std::string digits = std::to_string(kind < 10 ? r % 256 : kind < 13 ? r % 70000 : r % 1000);
    if (kind == 13) digits = "000" + digits;             // leading zeros
    if (kind == 14) digits = "1234567890123" + digits;    // longer than any word
    if (kind == 15) digits = std::to_string(10000000 + r % 90000000); // eight digits
    return digits + kSeparators[(r >> 5) % 8];
}

// What writers make: numbers of 8-bit samples, single blanks, a line feed
// now and then.
std::string plainText(uint32_t, uint32_t r) { return std::to_string(r % 256) + (r % 17 ? " " : "\n"); }

// Pairs of 32 bytes, a 255 closing the first: where the row starts a read,
// the second has a number just behind that 255.
std::string byte255Text(uint32_t i, uint32_t) { return i % 32 == 15 ? "1\xff" : i % 32 == 16 ? "5 " : "1 "; }

// 64 bytes over and over: a 255 and a number of six digits closing the
// first 32, whose separator opens the second.
std::string longAtBlockText(uint32_t i, uint32_t) {
    switch (i % 30) {
    case 0: return "1\xff";
    case 13: return "123456 ";
    case 29: return "1";
    default: return "1 ";
    }
}

const LongRows kLongRows[] = {
    {"p1_mixed_layouts", "P1 301 4\n", 301, 4, bitText},
    {"p1_pairs", "P1 1000 3\n", 1000, 3, pairText},
    {"p1_digit_lines", "P1 997 3\n", 997, 3, digitRunText},
    {"p2_8bit", "P2 257 3 255\n", 257, 3, numberText},
    {"p2_8bit_byte_255", "P2 300 3 255\n", 300, 3, byte255Text},
    {"p2_8bit_long_at_block_start", "P2 300 3 255\n", 300, 3, longAtBlockText},
    {"p2_16bit", "P2 203 3 65535\n", 203, 3, numberText},
    {"p3_8bit_clamped", "P3 129 3 200\n", 129, 3, numberText},
    {"p3_8bit_plain", "P3 200 3 255\n", 200, 3, plainText},
    {"p3_16bit", "P3 111 3 65535\n", 111, 3, numberText},
};

std::string longFile(const LongRows& c, uint32_t seed) {
    std::string s = c.header;
    const uint32_t perPixel = c.header[1] == '3' ? 3 : 1;
    uint32_t x = seed;
    for (uint32_t i = 0; i < static_cast<uint32_t>(c.width * c.rows) * perPixel; ++i) {
        x = x * 1103515245u + 12345u;
        s += c.sample(i, x >> 4);
    }
    return s;
}

class LongRowsTest : public tk::KernelTestWithParam<std::tuple<LongRows, uint32_t>> {};

TEST_P(LongRowsTest, MatchTheByteByByteDecoder) {
    const LongRows& c = std::get<0>(GetParam());
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::string text = longFile(c, seed);
        if (seed == 3) text[text.size() * 2 / 3] = '#'; // fails a row (or is skipped in P1)
        const Bytes bytes = tk::bytesOf(text);
        Opened f(kernel(), text, std::get<1>(GetParam()));
        const ImageHeader& h = f.h;
        Bytes strip(static_cast<size_t>(h.rowStride), kPrefill);
        size_t pos = static_cast<size_t>(h.dataOffset);
        refrows::RefRow want;
        for (int r = 0; r < h.height; ++r) {
            const bool good = refrows::refRow(bytes, &pos, h, &want);
            const int32_t result = f.row(strip.data());
            ASSERT_EQ(tk::resultName(result), good ? "RESULT_OK" : "RESULT_READ_FAILED") << "seed " << seed << " row " << r;
            for (size_t i = 0; i < strip.size(); ++i)
                ASSERT_EQ(strip[i] & want.mask[i], want.data[i] & want.mask[i]) << "seed " << seed << " row " << r << " byte " << i;
            if (!good) break;
            ASSERT_EQ(f.at(), static_cast<int64_t>(pos)) << "seed " << seed << " row " << r;
        }
        kernel().closeHandle(f.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LongRowsTest,
                         ::testing::Combine(::testing::ValuesIn(kLongRows), ::testing::Values(0u, 1u, 5u, 31u, 33u, 100u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_chunk" +
                                    std::to_string(std::get<1>(info.param));
                         });

std::ostream& operator<<(std::ostream& os, const LongRows& c) { return os << c.name; }

// A number whose digits straddle a 32-byte block edge of the row's read, at
// every split (0 to all of its digits before the edge) and at the first two
// edges, in rows decoded by whole blocks (8-bit) and by masks (16-bit), of
// one and of three samples a pixel: the number keeps all its digits (an
// 8-bit sample the value's low byte), its neighbours stay apart.
class StraddlingNumberTest : public tk::KernelTestWithParam<uint32_t> {};

TEST_P(StraddlingNumberTest, KeepsItsDigits) {
    struct Layout {
        const char* header;
        uint32_t samples, bytesPerSample;
        const char* numbers[5]; // of one to five digits
    };
    const Layout layouts[] = {
        {"P2 100 1 255\n", 100, 1, {"7", "47", "147", "1147", "21147"}},
        {"P3 33 1 255\n", 99, 1, {"7", "47", "147", "1147", "21147"}},
        {"P2 100 1 65535\n", 100, 2, {"7", "47", "147", "1147", "21147"}},
    };
    for (const Layout& l : layouts)
        for (uint32_t digits = 1; digits <= 5; ++digits)
            for (uint32_t before = 0; before <= digits; ++before)
                for (uint32_t edge : {32u, 64u}) {
                    const std::string number = l.numbers[digits - 1];
                    // Ones up to the number's start, which is edge - before.
                    std::string raster;
                    std::vector<uint32_t> values;
                    while (raster.size() + 3 <= edge - before || raster.size() + 2 == edge - before) {
                        raster += "1 ";
                        values.push_back(1);
                    }
                    if (raster.size() < edge - before) raster += " ";
                    raster += number + " ";
                    values.push_back(static_cast<uint32_t>(std::stoul(number)));
                    while (values.size() < l.samples) {
                        raster += "2 ";
                        values.push_back(2);
                    }
                    raster.back() = '\n';
                    SCOPED_TRACE(std::string(l.header, std::strlen(l.header) - 1) + ": " + number +
                                 ", " + std::to_string(before) + " digit(s) before byte " + std::to_string(edge));
                    const std::string text = l.header + raster;
                    Opened f(kernel(), text, GetParam());
                    Bytes strip(static_cast<size_t>(f.h.rowStride), kPrefill);
                    Bytes want(strip.size(), 0);
                    for (size_t i = 0; i < values.size(); ++i)
                        for (uint32_t k = 0; k < l.bytesPerSample; ++k)
                            want[i * l.bytesPerSample + k] = static_cast<uint8_t>(values[i] >> (8 * k));
                    ASSERT_EQ(raster.substr(edge - before, digits), number);
                    EXPECT_EQ(tk::resultName(f.row(strip.data())), "RESULT_OK");
                    EXPECT_EQ(show(strip), show(want));
                    EXPECT_EQ(f.at(), static_cast<int64_t>(text.size()));
                    kernel().closeHandle(f.file);
                }
}

// Whole reads, and reads whose own edges fall elsewhere.
INSTANTIATE_TEST_SUITE_P(Rows, StraddlingNumberTest, ::testing::Values(0u, 7u, 40u),
                         [](const auto& info) { return "chunk" + std::to_string(info.param); });

// The load driver refuses a geometry that does not fit (fltLoad_test has
// the files); readRows takes it as a precondition, which a debug build
// asserts: a wrapped stride, bits per pixel its type never has, a negative
// width.
TEST(ReadRowsPrecondition, AssertedInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build";
#else
    ImageHeader fits{};
    fits.pnmType = 6;
    fits.width = 2;
    fits.bitsPerPixel = 24;
    fits.maxValue = 255;
    fits.bytesPerRow = 6;
    fits.rowStride = 8;
    ImageHeader wrappedStride = fits; // 48 x 89478486 wraps to 32 bits of row data
    wrappedStride.width = 89478486;
    wrappedStride.bitsPerPixel = 48;
    wrappedStride.bytesPerRow = 4;
    wrappedStride.rowStride = 4;
    ImageHeader wrongBits = fits; // a P2 record claiming 1 bit per pixel
    wrongBits.pnmType = 2;
    wrongBits.bitsPerPixel = 1;
    wrongBits.width = 16;
    wrongBits.bytesPerRow = 2;
    wrongBits.rowStride = 4;
    ImageHeader negative = fits;
    negative.width = -1;
    for (ImageHeader* h : {&wrappedStride, &wrongBits, &negative}) {
        uint8_t strip[8] = {};
        EXPECT_DEATH(
            {
                tk::Scope scope;
                tk::ReaderOver reader(scope.kernel.openMemory(Bytes(64, '1')));
                (void)readRows(&reader.in, h, strip);
            },
            "loadRowsFit");
    }
#endif
}

// ---------------------------------------------------------------------------
// Call pattern, read from the kernel's log: the rows make no call of their
// own. After the header, every row comes from the reader's block; the file
// is read in reads of the block's size, each where the last one ended, as
// many as the file's size needs and no more, and never seeked.

std::string raw(const char* header, size_t rasterBytes) {
    std::string s(header);
    for (size_t i = 0; i < rasterBytes; ++i) s += static_cast<char>(i * 7 + 1);
    return s;
}

// Every number of the row is written as wide as it gets, with single
// separators.
std::string asciiFile(const char* magic, int width, int samplesPerPixel, int maxval, int rows, const char* sep) {
    std::string s = std::string(magic) + " " + std::to_string(width) + " " + std::to_string(rows) + " " +
                    std::to_string(maxval) + "\n";
    for (int i = 0; i < width * samplesPerPixel * rows; ++i) s += std::to_string(maxval - i % 3) + sep;
    return s;
}

std::string bitFile(bool packed, int width, int rows) {
    std::string s = "P1 " + std::to_string(width) + " " + std::to_string(rows) + "\n";
    for (int i = 0; i < width * rows; ++i) s += packed ? (i % 70 == 69 ? "1\n" : "1") : (i % 3 ? "1 " : "0 ");
    if (!packed) s.pop_back(); // the last row ends with its last digit
    return s;
}

TEST(ReadRowsCalls, OnlyBlockReads) {
    const std::string files[] = {raw("P4 4096 30\n", 30 * 512),       raw("P5 4096 30 255\n", 30 * 4096),
                                 raw("P5 1000 30 65535\n", 30 * 2000), raw("P6 4096 10 255\n", 10 * 3 * 4096),
                                 raw("P6 100000 1 255\n", 300000),     asciiFile("P2", 4096, 1, 255, 9, " "),
                                 asciiFile("P2", 4096, 1, 65535, 3, "\n"), asciiFile("P3", 4096, 3, 255, 3, " "),
                                 asciiFile("P3", 1, 3, 255, 3, " "),    bitFile(false, 4096, 10),
                                 bitFile(true, 4096, 10)};
    for (const std::string& f : files)
        for (uint32_t chunk : {0u, 1000u}) {
            tk::Scope scope;
            const uint32_t capacity = chunk ? chunk : uint32_t{FILE_BLOCK_BYTES};
            const FltHandle file = scope.kernel.openMemory(tk::bytesOf(f));
            tk::ReaderOver reader(file, capacity);
            ImageHeader h{};
            ASSERT_EQ(readHeader(&reader.in, &h), RESULT_OK);
            h.rowsPerStrip = 1;
            h.rowStride = asSigned(rowStrideOf(h.bitsPerPixel, h.width));
            Bytes strip(static_cast<size_t>(h.rowStride));
            for (int32_t r = 0; r < h.height; ++r) ASSERT_EQ(readRows(&reader.in, &h, strip.data()), RESULT_OK);
            const std::string where = f.substr(0, 16) + ", block " + std::to_string(capacity);
            EXPECT_EQ(bytesTaken(&reader.in), static_cast<int64_t>(f.size())) << where;
            EXPECT_EQ(scope.kernel.count(tk::Op::Seek), 1) << where << ": the rewind only";
            int64_t bytes = 0;
            for (const tk::Call& c : scope.kernel.calls(tk::Op::Read)) {
                EXPECT_EQ(c.args[2], capacity) << where;
                bytes += c.result;
            }
            EXPECT_EQ(bytes, static_cast<int64_t>(f.size())) << where << ": every byte once";
            EXPECT_EQ(scope.kernel.count(tk::Op::Read), static_cast<int>((f.size() + capacity - 1) / capacity))
                << where;
            // Raw samples: a copy a row, one more where a row spans blocks.
            const int copiesAtMost = f[1] >= '5' ? h.height + scope.kernel.count(tk::Op::Read) : 0;
            EXPECT_LE(scope.kernel.count(tk::Op::Copy), copiesAtMost) << where << ": no copy but for raw samples";
            scope.kernel.closeHandle(file);
        }
}

} // namespace

namespace {

// The 16-bit scaling without a division a sample, sample by sample and a
// row at a time, gives the division's quotient, (65535 v + M/2) / M of
// min(v, M), for every sample of the maxvals at the ends of its range and of
// a spread between them.
TEST(WideScale, EqualsTheDivision) {
    std::vector<uint32_t> maxvals = {256, 257, 1000, 1023, 4095, 32767, 32768, 65533, 65534, 65535};
    for (uint32_t m = 300; m < 65535; m += 997) maxvals.push_back(m);
    for (uint32_t m : maxvals) {
        const WideScale scale = wideScale(m);
        // A row of every sample, at an odd offset so that the vector path
        // takes most of it unaligned and the tail takes the rest, in both
        // byte orders.
        for (bool lowByteFirst : {true, false}) {
            std::vector<uint8_t> row(2 * 65536 + 3);
            for (uint32_t v = 0; v < 65536; ++v) {
                row[1 + 2 * v + (lowByteFirst ? 0 : 1)] = static_cast<uint8_t>(v);
                row[1 + 2 * v + (lowByteFirst ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
            }
            scaleWideRow(row.data() + 1, 65536, scale, lowByteFirst);
            for (uint32_t v = 0; v < 65536; ++v) {
                const uint64_t want = (65535ull * std::min(v, m) + m / 2) / m;
                ASSERT_EQ(scaleWide(scale, v), want) << "maxval " << m << " sample " << v;
                const uint32_t lo = row[1 + 2 * v + (lowByteFirst ? 0 : 1)], hi = row[1 + 2 * v + (lowByteFirst ? 1 : 0)];
                ASSERT_EQ(lo | hi << 8, want) << "maxval " << m << " sample " << v << " in a row";
            }
        }
    }
}

// The same for 8-bit pixmap samples: (255 v + M/2) / M of min(v, M), for
// every maxval below 255 and every byte.
TEST(ByteScale, EqualsTheDivision) {
    for (uint32_t m = 0; m < 255; ++m) {
        ByteScale scale;
        makeByteScale(m, &scale);
        for (uint32_t v = 0; v < 256; ++v)
            ASSERT_EQ(scale.of[v], m ? (255 * std::min(v, m) + m / 2) / m : 0) << "maxval " << m << " byte " << v;
    }
}

} // namespace
