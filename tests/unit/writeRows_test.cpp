// writeRows: the raster bytes of every variant, through the writer's block
// in writes of exactly FILE_BLOCK_BYTES but the last, the record's maxValue
// left as its header was written, no seek and no header rewrite, the
// results of short writes, and no kernel call per sample. Row and line
// buffers are exactly as large as the header says, so the sanitizers see
// any access beyond them.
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
    std::vector<int64_t> writes; // counts asked for by writeRows and the final flush
    int seeks = 0;               // by writeRows
    int rowsWritten = 0;
};

// A writer over a handle, with a block of its own exactly FILE_BLOCK_BYTES.
struct Writer {
    explicit Writer(FltHandle file) : block(FILE_BLOCK_BYTES) { startWriting(&out, file, block.data()); }
    std::vector<uint8_t> block;
    FileWriter out;
};

// Writes the header, then every row (padded with kPad to rowStride) through
// writeRows until one fails, then what waits in the block, as the driver
// does.
Encoded encode(tk::TestKernel& kernel, ImageHeader& h, const std::vector<tk::Bytes>& rows) {
    Encoded out;
    const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    EXPECT_EQ(writeHeader(&h, file), RESULT_OK);
    const int32_t headerLength = h.dataOffset;
    const size_t logStart = kernel.log().size();
    std::vector<uint8_t> line(asBits(h.bytesPerRow));
    Writer w(file);
    for (const tk::Bytes& r : rows) {
        std::vector<uint8_t> row(asBits(h.rowStride), kPad);
        std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(r.size(), row.size())), row.begin());
        out.result = writeRows(row.data(), line.data(), &w.out, &h);
        if (out.result != RESULT_OK) break;
        ++out.rowsWritten;
    }
    if (!flushWriter(&w.out) && out.result == RESULT_OK) out.result = RESULT_WRITE_FAILED;
    hostClose(file);
    for (size_t i = logStart; i < kernel.log().size(); ++i) {
        if (kernel.log()[i].op == tk::Op::Write) out.writes.push_back(kernel.log()[i].args[2]);
        if (kernel.log()[i].op == tk::Op::Seek) ++out.seeks;
    }
    // Blocks: every write FILE_BLOCK_BYTES but the last, none of 0 bytes.
    for (size_t i = 0; i < out.writes.size(); ++i) {
        EXPECT_GT(out.writes[i], 0);
        if (i + 1 < out.writes.size()) EXPECT_EQ(out.writes[i], FILE_BLOCK_BYTES) << "write " << i;
        EXPECT_LE(out.writes[i], FILE_BLOCK_BYTES);
    }
    const tk::Bytes& bytes = kernel.file(kName);
    out.header.assign(bytes.begin(), bytes.begin() + std::min<ptrdiff_t>(headerLength, static_cast<ptrdiff_t>(bytes.size())));
    out.raster.assign(bytes.begin() + static_cast<ptrdiff_t>(out.header.size()), bytes.end());
    return out;
}

// The plain text of rows as an independent writer would produce it.
std::string texts(const std::vector<tk::Bytes>& rows, size_t samplesPerRow) {
    std::string s;
    for (const tk::Bytes& r : rows) {
        std::vector<std::string> numbers;
        for (size_t i = 0; i < samplesPerRow; ++i) numbers.push_back(std::to_string(r[i]));
        s += savehost::plainLines(numbers);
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
    {"p1_w3_A0", 1, 3, {{0xA0}}, 0, "010\n", nullptr},
    {"p1_w10_bits_past_width_ignored", 1, 10, {{0xFF, 0x40 | 0x3F}}, 0, "0000000010\n", nullptr},
    {"p1_w17_three_bytes", 1, 17, {{0x0F, 0xF0, 0x80}}, 0, "11110000000011110\n", nullptr},
    {"p1_w0", 1, 0, {{}, {}}, 0, "", nullptr},
    {"p1_two_rows_a_line_each", 1, 2, {{0x40}, {0x80}}, 0, "10\n01\n", nullptr},
    {"p4_w10", 4, 10, {{0xFF, 0x40}}, 0, B({0x00, 0xBF}), nullptr},
    {"p4_w3_trailing_bits_complemented", 4, 3, {{0xA0}}, 0, B({0x5F}), nullptr},
    {"p4_w9_two_rows", 4, 9, {{0x00, 0x00}, {0xF0, 0x7F}}, 0, B({0xFF, 0xFF, 0x0F, 0x80}), nullptr},
    // Graymaps keep the palette's maxval in the file and the record, whatever
    // the samples.
    {"p2_w3", 2, 3, {{0, 7, 255}}, 255, "0 7 255\n", "255"},
    {"p2_w5_widest_texts", 2, 5, {{255, 255, 255, 255, 255}}, 255, "255 255 255 255 255\n", "255"},
    {"p2_w4_fits_exactly", 2, 4, {{1, 2, 3, 4}}, 4, "1 2 3 4\n", "004"},
    {"p2_samples_above_maxval_kept", 2, 2, {{100, 3}}, 15, "100 3\n", "015"},
    {"p5_palette_255_samples_100", 5, 3, {{100, 0, 50}}, 255, B({100, 0, 50}), "255"},
    {"p5_w1_alignment_ignored", 5, 1, {{9}}, 9, B({9}), "009"},
    // Pixmaps: maxval 255 from the first header, whatever the samples.
    {"p3_w2", 3, 2, {{10, 20, 30, 40, 50, 60}}, 255, "10 20 30 40 50 60\n", "255"},
    {"p3_all_zero", 3, 2, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, 255, "0 0 0 0 0 0\n0 0 0 0 0 0\n", "255"},
    {"p6_w1_alignment_ignored", 6, 1, {{10, 20, 30}}, 255, B({10, 20, 30}), "255"},
    {"p6_bytes_in_row_order", 6, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, 255,
     B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), "255"},
    {"p6_all_zero", 6, 1, {{0, 0, 0}}, 255, B({0, 0, 0}), "255"},
    // Width 1: a text longer than the whole line buffer goes to the block on
    // its own, behind what waits in the line.
    {"p2_w1_short_text_fits", 2, 1, {{9}}, 0, "9\n", "000"},
    {"p2_w1_long_texts", 2, 1, {{5}, {50}, {250}}, 0, "5\n50\n250\n", "000"},
    {"p3_w1_mixed", 3, 1, {{10, 20, 255}}, 255, "10 20 255\n", "255"},
    {"p3_w1_short_texts", 3, 1, {{1, 2, 3}}, 255, "1 2 3\n", "255"},
    {"p3_w1_long_then_short", 3, 1, {{200, 100, 0}}, 255, "200 100 0\n", "255"},
    {"p2_w0", 2, 0, {{}}, 0, "", "000"},
    {"p3_w0", 3, 0, {{}}, 255, "", "255"},
};

class WriteRowsEncode : public tk::KernelTestWithParam<EncodeCase> {};

TEST_P(WriteRowsEncode, RasterBytesAndWrites) {
    const EncodeCase& c = GetParam();
    ImageHeader h = saveHeader(c.type, c.width, static_cast<int32_t>(c.rows.size()), c.maxValue);
    Encoded e = encode(kernel(), h, c.rows);
    ASSERT_EQ(tk::resultName(e.result), "RESULT_OK");
    EXPECT_EQ(hex(e.raster), hex(c.raster)) << e.raster;
    // Small images: the raster in the final write alone, none when empty.
    EXPECT_EQ(e.writes, c.raster.empty() ? std::vector<int64_t>{} : std::vector<int64_t>{int64_t(c.raster.size())});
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
        }
    }
}

// A write of the block that falls short, at any write of a save that fills
// it many times, is RESULT_WRITE_FAILED at once, for every variant; nothing
// more is written, so the file holds a prefix of the whole.
TEST_F(WriteRowsTest, ShortBlockWriteFails) {
    for (int32_t type = 1; type <= 6; ++type) {
        const int32_t width = 7001, height = 20; // rows that straddle the blocks
        std::vector<tk::Bytes> rows;
        for (int32_t y = 0; y < height; ++y) {
            tk::Bytes r(rowStrideOf(type == 1 || type == 4 ? 1 : type <= 5 && type != 3 ? 8 : 24, width));
            for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i + 7 * y) * 131 % 256);
            rows.push_back(r);
        }
        Encoded clean;
        std::string whole;
        {
            tk::Scope scope;
            ImageHeader h = saveHeader(type, width, height);
            clean = encode(scope.kernel, h, rows);
            whole = clean.header + clean.raster;
        }
        ASSERT_GE(clean.writes.size(), type == 4 ? 1u : 2u) << "P" << type;
        for (size_t nth = 1; nth <= clean.writes.size(); ++nth)
            for (int64_t written : {int64_t{-1}, int64_t{0}, int64_t{1}, clean.writes[nth - 1] - 1}) {
                tk::Scope scope;
                ImageHeader h = saveHeader(type, width, height);
                scope.kernel.fail(tk::Op::Write, 1 + static_cast<int>(nth), written); // write 1 is the header
                const Encoded e = encode(scope.kernel, h, rows);
                const std::string where = "P" + std::to_string(type) + " write " + std::to_string(nth) + " of " +
                                          std::to_string(clean.writes.size()) + " gives " + std::to_string(written);
                EXPECT_EQ(tk::resultName(e.result), "RESULT_WRITE_FAILED") << where;
                EXPECT_EQ(e.writes.size(), nth) << where << ": nothing is written after the short write";
                const std::string file = e.header + e.raster;
                EXPECT_EQ(file, whole.substr(0, file.size())) << where;
                EXPECT_EQ(scope.kernel.problems(), "");
            }
    }
}

// A pixmap's rows are appended behind its one header, the last row too:
// the file is the header, 255 in it, and the rows, with no seek but the
// header's own rewind.
TEST_F(WriteRowsTest, PixmapRowsAppendedBehindTheHeader) {
    for (int32_t type : {3, 6}) {
        tk::Scope scope;
        ImageHeader h = saveHeader(type, 1, 3);
        const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        ASSERT_EQ(writeHeader(&h, file), RESULT_OK);
        const uint8_t rows[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
        std::vector<uint8_t> line(asBits(h.bytesPerRow));
        std::string want = "P" + std::to_string(type) + "\n# Quorvantix\n1 3\n255\n";
        Writer w(file);
        for (int32_t done = 1; done <= 3; ++done) {
            ASSERT_EQ(writeRows(rows[done - 1], line.data(), &w.out, &h), RESULT_OK);
            for (int i = 0; i < 3; ++i)
                want += type == 6 ? std::string(1, static_cast<char>(rows[done - 1][i]))
                                  : std::to_string(rows[done - 1][i]) + (i == 2 ? "\n" : " ");
        }
        ASSERT_TRUE(flushWriter(&w.out));
        const tk::Bytes& bytes = scope.kernel.file(kName);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want) << "P" << type;
        EXPECT_EQ(scope.kernel.position(file), static_cast<int64_t>(want.size()));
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
                Writer w(77);
                (void)writeRows(row, line, &w.out, h);
            },
            "saveRowsFit");
    }
#endif
}

// Wide rows of every variant: the writes are the block's, as many as the
// raster's bytes need, and the rows reach the block with a few copies each,
// never a kernel call per sample.
TEST_F(WriteRowsTest, BlockWritesForWideRows) {
    constexpr int32_t kWidth = 4096, kRows = 40;
    for (int32_t type = 1; type <= 6; ++type) {
        tk::Scope scope;
        ImageHeader h = saveHeader(type, kWidth, kRows);
        const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        std::vector<uint8_t> row(asBits(h.rowStride));
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 131 % 256);
        std::vector<uint8_t> line(asBits(h.bytesPerRow));
        Writer w(file);
        for (int32_t y = 0; y < kRows; ++y) ASSERT_EQ(writeRows(row.data(), line.data(), &w.out, &h), RESULT_OK);
        ASSERT_TRUE(flushWriter(&w.out));
        const std::vector<tk::Call> writes = scope.kernel.calls(tk::Op::Write);
        const int64_t bytes = static_cast<int64_t>(scope.kernel.file(kName).size());
        ASSERT_EQ(static_cast<int64_t>(writes.size()), (bytes + FILE_BLOCK_BYTES - 1) / FILE_BLOCK_BYTES) << "P" << type;
        for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i].args[2], FILE_BLOCK_BYTES) << "P" << type;
        EXPECT_EQ(writes.back().args[2], bytes - FILE_BLOCK_BYTES * static_cast<int64_t>(writes.size() - 1));
        // P2, P3: a row's text is at most 2 (P2) or 4 (P3) line buffers,
        // each going to the block with one copy and ending with at most
        // one text copied alone; the others one copy a row; one more where
        // a row spans two blocks.
        const int copiesPerRow = type == 2 ? 6 : type == 3 ? 10 : 1;
        EXPECT_LE(scope.kernel.count(tk::Op::Copy), kRows * copiesPerRow + static_cast<int>(writes.size())) << "P" << type;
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

// Rows whose text spans several blocks, mostly numbers of three digits and
// some shorter, so that lines end on each of the last few texts a line can
// hold, and lines start at many columns of a block's end: the file is the
// text an independent writer makes, for P1, P2 and P3.
TEST_F(WriteRowsTest, PlainTextAcrossBlocks) {
    for (int32_t type : {1, 2, 3}) {
        const int32_t width = 5003, height = 40;
        const size_t samples = type == 3 ? 3u * width : static_cast<size_t>(width);
        std::vector<tk::Bytes> rows;
        for (int32_t y = 0; y < height; ++y) {
            tk::Bytes r(type == 1 ? (width + 7) / 8 : samples);
            for (size_t i = 0; i < r.size(); ++i)
                r[i] = static_cast<uint8_t>((i * 97 + 13 * y) % 256 >> ((i + y) % 7 == 0 ? 4 : 0));
            rows.push_back(r);
        }
        tk::Scope scope;
        ImageHeader h = saveHeader(type, width, height, 255);
        const Encoded e = encode(scope.kernel, h, rows);
        ASSERT_EQ(tk::resultName(e.result), "RESULT_OK") << "P" << type;
        ASSERT_GE(e.writes.size(), 3u) << "P" << type;
        std::string expected;
        if (type == 1) {
            for (const tk::Bytes& r : rows) expected += bitTexts(r, static_cast<size_t>(width));
        } else {
            expected = texts(rows, samples);
        }
        EXPECT_TRUE(e.raster == expected) << "P" << type;
    }
}

} // namespace
