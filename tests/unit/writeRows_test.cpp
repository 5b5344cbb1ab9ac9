// writeRows: the raster bytes of every variant, the writes that carry them,
// the record's maxValue left as its header was written, no seek and no
// header rewrite, the results of short writes, and the write counts that the
// performance rules ask for. Row and line buffers
// are exactly as large as the header says, so the sanitizers see any access
// beyond them.
#include <gtest/gtest.h>

#include "tests/support/kernelTest.h"
#include "tests/support/saveHarness.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"

namespace {

constexpr char16_t kName[] = u"rows.pnm";
constexpr uint8_t kPad = 0xC8; // alignment bytes behind a row's data: 200

using savehost::saveHeader;

struct Encoded {
    int32_t result = RESULT_OK;
    std::string header; // the file's bytes before the raster
    std::string raster;
    std::vector<int64_t> writes; // counts asked for by writeRows
    int seeks = 0;               // by writeRows
    int rowsWritten = 0;
};

// Writes the header, then every row (padded with kPad to rowStride) through
// writeRows until one fails.
Encoded encode(tk::TestKernel& kernel, ImageHeader& h, const std::vector<tk::Bytes>& rows) {
    Encoded out;
    const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    EXPECT_EQ(writeHeader(&h, file), RESULT_OK);
    const int32_t headerLength = h.dataOffset;
    const size_t logStart = kernel.log().size();
    std::vector<uint8_t> line(asBits(h.bytesPerRow));
    for (const tk::Bytes& r : rows) {
        std::vector<uint8_t> row(asBits(h.rowStride), kPad);
        std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(r.size(), row.size())), row.begin());
        out.result = writeRows(row.data(), line.data(), file, &h);
        if (out.result != RESULT_OK) break;
        ++out.rowsWritten;
    }
    hostClose(file);
    for (size_t i = logStart; i < kernel.log().size(); ++i) {
        if (kernel.log()[i].op == tk::Op::Write) out.writes.push_back(kernel.log()[i].args[2]);
        if (kernel.log()[i].op == tk::Op::Seek) ++out.seeks;
    }
    const tk::Bytes& bytes = kernel.file(kName);
    out.header.assign(bytes.begin(), bytes.begin() + std::min<ptrdiff_t>(headerLength, static_cast<ptrdiff_t>(bytes.size())));
    out.raster.assign(bytes.begin() + static_cast<ptrdiff_t>(out.header.size()), bytes.end());
    return out;
}

// The plain text of rows as an independent writer would produce it: each
// row's numbers filled greedily into lines of at most 70 characters, one
// blank between two numbers of a line.
std::string texts(const std::vector<tk::Bytes>& rows, size_t samplesPerRow) {
    std::string s;
    for (const tk::Bytes& r : rows) {
        std::string line;
        for (size_t i = 0; i < samplesPerRow; ++i) {
            const std::string number = std::to_string(r[i]);
            if (line.empty()) {
                line = number;
            } else if (line.size() + 1 + number.size() <= 70) {
                line += " " + number;
            } else {
                s += line + "\n";
                line = number;
            }
        }
        if (samplesPerRow) s += line + "\n";
    }
    return s;
}

// The same for a 1-bit row: its digits, 70 to a line.
std::string bitTexts(const tk::Bytes& row, size_t width) {
    std::string s;
    for (size_t k = 0; k < width; ++k) {
        s += (row[k / 8] >> (7 - k % 8)) & 1 ? '0' : '1';
        if ((k + 1) % 70 == 0 || k + 1 == width) s += '\n';
    }
    return s;
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) out += std::string{digits[c >> 4], digits[c & 15], ' '};
    return out;
}

struct EncodeCase {
    const char* name;
    int32_t type, width;
    std::vector<tk::Bytes> rows; // the image is exactly these rows
    int32_t maxValue; // the record's, which its header is written with
    std::string raster;
    std::vector<int64_t> writes; // raster writes
    const char* maxvalText; // in the header; null for a bitmap
};

std::ostream& operator<<(std::ostream& os, const EncodeCase& c) { return os << c.name; }

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

const EncodeCase kEncodeCases[] = {
    // A bitmap bit of 1 is a 0 in the file; the leftmost pixel is bit 7.
    {"p1_w3_A0", 1, 3, {{0xA0}}, 0, "010\n", {4}, nullptr},
    {"p1_w10_bits_past_width_ignored", 1, 10, {{0xFF, 0x40 | 0x3F}}, 0, "0000000010\n", {11}, nullptr},
    {"p1_w17_three_bytes", 1, 17, {{0x0F, 0xF0, 0x80}}, 0, "11110000000011110\n", {18}, nullptr},
    {"p1_w0", 1, 0, {{}, {}}, 0, "", {0, 0}, nullptr},
    {"p1_two_rows_a_line_each", 1, 2, {{0x40}, {0x80}}, 0, "10\n01\n", {3, 3}, nullptr},
    {"p4_w10", 4, 10, {{0xFF, 0x40}}, 0, B({0x00, 0xBF}), {2}, nullptr},
    {"p4_w3_trailing_bits_complemented", 4, 3, {{0xA0}}, 0, B({0x5F}), {1}, nullptr},
    {"p4_w9_two_rows", 4, 9, {{0x00, 0x00}, {0xF0, 0x7F}}, 0, B({0xFF, 0xFF, 0x0F, 0x80}), {2, 2}, nullptr},
    // Graymaps keep the palette's maxval in the file and the record, whatever
    // the samples.
    {"p2_w3_two_writes", 2, 3, {{0, 7, 255}}, 255, "0 7 255\n", {4, 4}, "255"},
    {"p2_w5_three_writes", 2, 5, {{255, 255, 255, 255, 255}}, 255, "255 255 255 255 255\n", {8, 8, 4}, "255"},
    {"p2_w4_fits_exactly", 2, 4, {{1, 2, 3, 4}}, 4, "1 2 3 4\n", {8}, "004"},
    {"p2_samples_above_maxval_kept", 2, 2, {{100, 3}}, 15, "100 3\n", {4, 2}, "015"},
    {"p5_palette_255_samples_100", 5, 3, {{100, 0, 50}}, 255, B({100, 0, 50}), {3}, "255"},
    {"p5_w1_alignment_ignored", 5, 1, {{9}}, 9, B({9}), {1}, "009"},
    // Pixmaps: maxval 255 from the first header, whatever the samples.
    {"p3_w2_three_writes", 3, 2, {{10, 20, 30, 40, 50, 60}}, 255, "10 20 30 40 50 60\n", {6, 6, 6}, "255"},
    {"p3_all_zero", 3, 2, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, 255, "0 0 0 0 0 0\n0 0 0 0 0 0\n", {6, 6, 6, 6},
     "255"},
    {"p6_w1_alignment_ignored", 6, 1, {{10, 20, 30}}, 255, B({10, 20, 30}), {3}, "255"},
    {"p6_bytes_in_row_order", 6, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, 255,
     B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), {6, 6}, "255"},
    {"p6_all_zero", 6, 1, {{0, 0, 0}}, 255, B({0, 0, 0}), {3}, "255"},
    // Width 1: a text longer than the whole line buffer goes out in one write
    // of its own, behind a flush of what waits (0 bytes when nothing does).
    {"p2_w1_short_text_fits", 2, 1, {{9}}, 0, "9\n", {2}, "000"},
    {"p2_w1_long_texts", 2, 1, {{5}, {50}, {250}}, 0, "5\n50\n250\n", {2, 0, 3, 0, 4}, "000"},
    {"p3_w1_mixed", 3, 1, {{10, 20, 255}}, 255, "10 20 255\n", {3, 3, 4}, "255"},
    {"p3_w1_short_texts", 3, 1, {{1, 2, 3}}, 255, "1 2 3\n", {2, 2, 2}, "255"},
    {"p3_w1_long_then_short", 3, 1, {{200, 100, 0}}, 255, "200 100 0\n", {0, 4, 0, 4, 2}, "255"},
    {"p2_w0", 2, 0, {{}}, 0, "", {0}, "000"},
    {"p3_w0", 3, 0, {{}}, 255, "", {0}, "255"},
};

class WriteRowsEncode : public tk::KernelTestWithParam<EncodeCase> {};

TEST_P(WriteRowsEncode, RasterBytesAndWrites) {
    const EncodeCase& c = GetParam();
    ImageHeader h = saveHeader(c.type, c.width, static_cast<int32_t>(c.rows.size()), c.maxValue);
    Encoded e = encode(kernel(), h, c.rows);
    ASSERT_EQ(tk::resultName(e.result), "RESULT_OK");
    EXPECT_EQ(hex(e.raster), hex(c.raster)) << e.raster;
    EXPECT_EQ(e.writes, c.writes);
    EXPECT_EQ(e.seeks, 0) << "the header is never rewritten";
    EXPECT_EQ(h.maxValue, c.maxValue) << "the record keeps the maxval its header was written with";
    const std::string size = std::to_string(c.width) + " " + std::to_string(c.rows.size()) + "\n";
    const std::string magic = "P" + std::to_string(c.type) + "\n# Quorvantix\n";
    EXPECT_EQ(e.header, magic + size + (c.maxvalText ? std::string(c.maxvalText) + "\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(Table, WriteRowsEncode, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WriteRowsTest : public tk::KernelTest {};

// Whatever the line buffer's size, the file gets every sample's text in
// order: checked against texts made without the table, for the widths whose
// buffer is smaller than a text and a few more.
TEST_F(WriteRowsTest, AsciiBytesDoNotDependOnLineBuffer) {
    for (int32_t type : {2, 3}) {
        const size_t perPixel = type == 2 ? 1 : 3;
        for (int32_t width : {1, 2, 3, 7}) {
            std::vector<tk::Bytes> rows;
            for (int v = 0; v < 256;) {
                tk::Bytes r;
                for (size_t i = 0; i < perPixel * static_cast<size_t>(width); ++i)
                    r.push_back(static_cast<uint8_t>(v++ * 37 % 256));
                rows.push_back(r);
            }
            ImageHeader h = saveHeader(type, width, static_cast<int32_t>(rows.size()) + 1);
            const Encoded e = encode(kernel(), h, rows);
            ASSERT_EQ(tk::resultName(e.result), "RESULT_OK");
            EXPECT_EQ(e.raster, texts(rows, perPixel * static_cast<size_t>(width))) << "P" << type << " w" << width;
            for (int64_t n : e.writes) EXPECT_LE(n, std::max<int64_t>(h.bytesPerRow, 4));
        }
    }
}

// A short write while emptying the full line buffer is RESULT_BAD_FORMAT
// and ends the row at once; a short final write is RESULT_WRITE_FAILED.
TEST_F(WriteRowsTest, ShortWriteAtEachWriteOfAsciiRow) {
    struct Row {
        int32_t type, width;
        tk::Bytes samples;
    } rows[] = {
        {2, 5, {255, 255, 255, 255, 255}}, {3, 2, {10, 20, 30, 40, 50, 60}}, {2, 1, {255}},
        {3, 1, {200, 100, 0}},             {3, 1, {10, 20, 255}},            {2, 3, {0, 7, 255}},
    };
    for (const Row& r : rows) {
        std::vector<int64_t> clean;
        {
            tk::Scope scope;
            ImageHeader h = saveHeader(r.type, r.width, 2);
            clean = encode(scope.kernel, h, {r.samples}).writes;
        }
        for (size_t nth = 1; nth <= clean.size(); ++nth) {
            for (bool negative : {false, true}) {
                tk::Scope scope;
                ImageHeader h = saveHeader(r.type, r.width, 2);
                const int64_t asked = clean[nth - 1];
                // Write 1 of the file is the header.
                scope.kernel.fail(tk::Op::Write, 1 + static_cast<int>(nth), negative || asked == 0 ? -1 : asked - 1);
                const Encoded e = encode(scope.kernel, h, {r.samples});
                const char* want = nth == clean.size() ? "RESULT_WRITE_FAILED" : "RESULT_BAD_FORMAT";
                EXPECT_EQ(tk::resultName(e.result), want) << "P" << r.type << " w" << r.width << " write " << nth;
                EXPECT_EQ(e.writes.size(), nth) << "nothing is written after the short write";
                EXPECT_EQ(scope.kernel.problems(), "");
            }
        }
    }
}

TEST_F(WriteRowsTest, ShortRowWriteFails) {
    for (int32_t type : {1, 4, 5, 6}) {
        for (int64_t written : {0, 1, -1}) {
            tk::Scope scope;
            ImageHeader h = saveHeader(type, 9, 1);
            scope.kernel.fail(tk::Op::Write, 2, written); // write 1 is the header
            const Encoded e = encode(scope.kernel, h, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                        19, 20, 21, 22, 23, 24, 25, 26, 27}});
            EXPECT_EQ(tk::resultName(e.result), "RESULT_WRITE_FAILED") << "P" << type << " " << written;
            EXPECT_EQ(e.writes.size(), 1u) << "nothing written after a failed row";
            EXPECT_EQ(scope.kernel.problems(), "");
        }
    }
}

// A pixmap's rows are appended behind its one header, the last row too:
// after every call the file is the header, 255 in it, and the rows so far,
// and the position is at its end.
TEST_F(WriteRowsTest, PixmapRowsAppendedBehindTheHeader) {
    for (int32_t type : {3, 6}) {
        tk::Scope scope;
        ImageHeader h = saveHeader(type, 1, 3);
        const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        ASSERT_EQ(writeHeader(&h, file), RESULT_OK);
        const uint8_t rows[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
        std::vector<uint8_t> line(asBits(h.bytesPerRow));
        std::string want = "P" + std::to_string(type) + "\n# Quorvantix\n1 3\n255\n";
        for (int32_t done = 1; done <= 3; ++done) {
            ASSERT_EQ(writeRows(rows[done - 1], line.data(), file, &h), RESULT_OK);
            for (int i = 0; i < 3; ++i)
                want += type == 6 ? std::string(1, static_cast<char>(rows[done - 1][i]))
                                  : std::to_string(rows[done - 1][i]) + (i == 2 ? "\n" : " ");
            const tk::Bytes& bytes = scope.kernel.file(kName);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want) << "P" << type << " rows done " << done;
            EXPECT_EQ(scope.kernel.position(file), static_cast<int64_t>(want.size()));
        }
        EXPECT_EQ(scope.kernel.count(tk::Op::Seek), 1) << "the header's own rewind only";
        EXPECT_EQ(h.maxValue, 255);
        hostClose(file);
        EXPECT_EQ(scope.kernel.problems(), "");
    }
}

// The save driver refuses a geometry that does not fit (fltSave_test has
// the requests); writeRows takes it as a precondition, which a debug build
// asserts: wrapped sizes, bits per pixel its type never has, no stride, a
// negative width, an unknown type.
TEST(WriteRowsPrecondition, AssertedInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build";
#else
    ImageHeader wrapped = saveHeader(6, 1, 1);
    wrapped.width = 178956971; // 3 x width and the stride wrap
    wrapped.bytesPerRow = asSigned(3u * 178956971u);
    wrapped.rowStride = 4;
    ImageHeader wrongBits = saveHeader(6, 1, 1);
    wrongBits.bitsPerPixel = 8;
    ImageHeader noStride = saveHeader(2, 5, 1);
    noStride.rowStride = 0;
    ImageHeader negative = saveHeader(4, 8, 1);
    negative.width = -8;
    negative.bytesPerRow = 0;
    negative.rowStride = 0;
    ImageHeader badType = saveHeader(5, 4, 1);
    badType.pnmType = 7;
    uint8_t row[4] = {1, 2, 3, 4};
    uint8_t line[4] = {};
    for (ImageHeader* h : {&wrapped, &wrongBits, &noStride, &negative, &badType}) {
        EXPECT_DEATH(
            {
                tk::Scope scope;
                (void)writeRows(row, line, 77, h);
            },
            "saveRowsFit");
    }
#endif
}

// One write per P1, P4, P5 and P6 row (P5 and P6 straight from the row
// buffer); P2 and P3 rows in about text / line buffer + 1 writes, never one
// per sample.
TEST_F(WriteRowsTest, WritesPerWideRow) {
    constexpr int32_t kWidth = 4096;
    for (int32_t type = 1; type <= 6; ++type) {
        tk::Scope scope;
        ImageHeader h = saveHeader(type, kWidth, 10);
        const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        std::vector<uint8_t> row(asBits(h.rowStride));
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 131 % 256);
        std::vector<uint8_t> line(asBits(h.bytesPerRow));
        for (int repeat = 0; repeat < 3; ++repeat) {
            scope.kernel.clearLog();
            ASSERT_EQ(writeRows(row.data(), line.data(), file, &h), RESULT_OK);
            const std::vector<tk::Call> writes = scope.kernel.calls(tk::Op::Write);
            int64_t bytes = 0;
            for (const tk::Call& w : writes) bytes += w.args[2];
            EXPECT_LE(scope.kernel.count(tk::Op::Copy), static_cast<int>(writes.size())) << "no kernel call per sample";
            if (type == 2 || type == 3) {
                const int64_t capacity = h.bytesPerRow;
                // Every write but the last carries more than capacity - 4 bytes.
                EXPECT_LE(static_cast<int64_t>(writes.size()), bytes / (capacity - 3) + 1) << "P" << type;
                EXPECT_GE(static_cast<int64_t>(writes.size()), (bytes + capacity - 1) / capacity) << "P" << type;
                EXPECT_LT(writes.size(), 10u) << "P" << type;
            } else {
                ASSERT_EQ(writes.size(), 1u) << "P" << type;
                // P1: the digits and a new line after every 70 of them.
                EXPECT_EQ(writes[0].args[2], type == 1 ? kWidth + (kWidth + 69) / 70 : h.bytesPerRow);
                if (type == 5 || type == 6)
                    EXPECT_EQ(writes[0].args[1], tk::addressOf(row.data()))
                        << "straight from the row buffer";
            }
        }
        hostClose(file);
        EXPECT_EQ(scope.kernel.problems(), "");
    }
}

// Plain rows of 1 to 300 samples, each of one width of number (1, 2 or 3
// digits) and of the widths mixed: every line at most 70 characters, ending
// in a new line and not in a blank, a new line after each row, and the text
// an independent writer makes. P1 rows of 1 to 300 pixels likewise, 70
// digits to a line.
TEST_F(WriteRowsTest, PlainLinesOfAtMost70) {
    const auto checkLines = [](const std::string& raster, const std::string& what) {
        size_t start = 0;
        while (start < raster.size()) {
            const size_t end = raster.find('\n', start);
            ASSERT_NE(end, std::string::npos) << what << ": the last line ends in a new line";
            EXPECT_LE(end - start, 70u) << what;
            EXPECT_GT(end, start) << what << ": no empty line";
            if (end > start) EXPECT_NE(raster[end - 1], ' ') << what;
            start = end + 1;
        }
    };
    const uint8_t numbers[] = {7, 42, 255, 0}; // 0: the widths mixed
    for (int32_t type : {2, 3})
        for (uint8_t number : numbers)
            for (int32_t samples = 1; samples <= 300; ++samples) {
                if (type == 3 && samples % 3) continue;
                tk::Scope scope;
                tk::Bytes row;
                for (int32_t i = 0; i < samples; ++i)
                    row.push_back(number ? number : static_cast<uint8_t>(i * 97 % 256 >> (i % 3 * 3)));
                const int32_t width = type == 2 ? samples : samples / 3;
                ImageHeader h = saveHeader(type, width, 2, 255);
                const Encoded e = encode(scope.kernel, h, {row, row});
                const std::string what = "P" + std::to_string(type) + " " + std::to_string(samples) + " of " +
                                         std::to_string(number);
                ASSERT_EQ(tk::resultName(e.result), "RESULT_OK") << what;
                EXPECT_EQ(e.raster, texts({row, row}, static_cast<size_t>(samples))) << what;
                checkLines(e.raster, what);
            }
    for (int32_t width = 1; width <= 300; ++width) {
        tk::Scope scope;
        tk::Bytes row;
        for (int32_t i = 0; i < (width + 7) / 8; ++i) row.push_back(static_cast<uint8_t>(i * 73 + 0x35));
        ImageHeader h = saveHeader(1, width, 1);
        const Encoded e = encode(scope.kernel, h, {row});
        ASSERT_EQ(tk::resultName(e.result), "RESULT_OK");
        EXPECT_EQ(e.raster, bitTexts(row, static_cast<size_t>(width))) << "P1 width " << width;
        checkLines(e.raster, "P1 width " + std::to_string(width));
    }
}

} // namespace
