// The header grammar, one row per case: the bytes of a file, the result and
// the fields readHeader leaves in the record, whatever the size of the
// reader's block.
#include <gtest/gtest.h>

#include "tests/support/kernelTest.h"
#include "tests/support/readerOver.h"
#include "pnm/hooks.h"

namespace {

struct HeaderCase {
    const char* name;
    std::string bytes;
    int32_t result;
    int32_t width, height, maxValue, dataOffset;
    int32_t bitsPerPixel = -1, colorCount = -1, colorOrder = -1, bytesPerRow = -1, formatCode = -1;
};

std::ostream& operator<<(std::ostream& os, const HeaderCase& c) { return os << c.name; }

// A string with embedded control bytes: "\xff" etc. spelled out.
std::string S(const char* s, size_t n) { return std::string(s, n); }

const HeaderCase kCases[] = {
    {"p5_comment_after_magic", "P5\n# c\n10 20\n255\nRASTER", RESULT_OK, 10, 20, 255, 17, 8, 256, 0, 10, FMT_PGM_RAW},
    {"p5_no_trailing_byte", "P5 10 10 255", RESULT_OK, 10, 10, 255, 12},
    {"p6_crlf", "P6\r\n4 2\r\n65535\r\n", RESULT_OK, 4, 2, 65535, 15, 48, 0, 0, 24, FMT_PPM_RAW},
    {"p5_newline_run_consumed", "P5 2 2\n\n\n255\n", RESULT_OK, 2, 2, 255, 13},
    {"p5_crlf_run_gives_back_cr", "P5 2 2\r\n\r\n255\r\n", RESULT_OK, 2, 2, 0, 9, 8, 1},
    {"p5_eof_in_newline_run", "P5 2 2\n", RESULT_READ_FAILED, 2, 2, 0, 7},
    {"p1_second_space_ends_header", "P1 3  2\n", RESULT_OK, 3, 0, 0, 6, 1, 2, 0, 3, FMT_PBM_ASCII},
    {"p2_second_space_moves_to_maxval", "P2 4  4 15\n", RESULT_OK, 4, 0, 4, 8, 8, 5},
    {"p2_comment_splits_width", "P2 1#x\n0 5 9\n", RESULT_OK, 10, 5, 9, 13},
    {"p5_comment_after_maxval_then_digit", "P5 2 2 25#c\n7", RESULT_OK, 2, 2, 257, 13, 16, 258, 2, 4},
    {"p5_width_right_after_magic", "P510 10 255\n", RESULT_OK, 10, 10, 255, 12},
    // A header cut short: complete only once its last number has a digit
    // or a byte ended it.
    {"p3_magic_only", "P3", RESULT_READ_FAILED, 0, 0, 0, 2},
    {"p6_magic_only", "P6", RESULT_READ_FAILED, 0, 0, 0, 2},
    {"p5_width_only", "P5\n16", RESULT_READ_FAILED, 16, 0, 0, 5},
    {"p5_width_and_blank", "P5 16 ", RESULT_READ_FAILED, 16, 0, 0, 6},
    {"p5_height_no_maxval", "P5 16 2", RESULT_READ_FAILED, 16, 2, 0, 7},
    {"p5_blank_after_height", "P5 16 2 ", RESULT_READ_FAILED, 16, 2, 0, 8},
    {"p5_comment_before_maxval_at_eof", "P5 16 2 #c\n", RESULT_READ_FAILED, 16, 2, 0, 11},
    {"p1_width_only", "P1 3", RESULT_READ_FAILED, 3, 0, 0, 4},
    {"p4_blank_after_width", "P4 3 ", RESULT_READ_FAILED, 3, 0, 0, 5},
    {"p4_height_at_eof", "P4 3 2", RESULT_OK, 3, 2, 0, 6, 1, 2, 0, 1, FMT_PBM_RAW},
    {"p2_maxval_digit_at_eof", "P2 3 2 1", RESULT_OK, 3, 2, 1, 8, 8, 2},
    {"p5_comment_in_maxval_at_eof", "P5 2 2 25#c", RESULT_OK, 2, 2, 25, 11},
    {"p2_byte_255_separates", S("P2 4\xff" "5 9\n", 9), RESULT_OK, 4, 5, 9, 9},
    {"p4_header", "P4 33 2\n", RESULT_OK, 33, 2, 0, 8, 1, 2, 0, 5, FMT_PBM_RAW},
    {"p2_maxval_256_is_16bit_order_0", "P2 3 1 256\n", RESULT_OK, 3, 1, 256, 11, 16, 257, 0, 6},
    {"p2_maxval_257_order_2", "P2 3 1 257\n", RESULT_OK, 3, 1, 257, 11, 16, 258, 2, 6},
    {"p6_maxval_256_is_48bit", "P6 3 1 256\n", RESULT_OK, 3, 1, 256, 11, 48, 0, 0, 18},
    {"p3_tabs_and_cr", "P3\t2\t3\t9\r", RESULT_OK, 2, 3, 9, 9},
    {"comment_with_cr_inside", "P2 2 2 #a\rb\n9\n", RESULT_OK, 2, 2, 9, 14},
    {"comment_at_eof", "P2 2 #x", RESULT_READ_FAILED, 2, 0, 0, 7},
    // Numbers too large: refused at the digit that passes the limit, before
    // the field changes.
    {"width_4294967296", "P5 4294967296 1 255\n", RESULT_HEADER_SYNTAX, 429496729, 0, 0, 13},
    {"maxval_4294967295", "P5 1 1 4294967295\n", RESULT_HEADER_SYNTAX, 1, 1, 42949, 13},
    {"width_2147483648", "P5 2147483648 1 1\n", RESULT_HEADER_SYNTAX, 214748364, 0, 0, 13},
    {"width_99999999999", "P5 99999999999 2\n", RESULT_HEADER_SYNTAX, 999999999, 0, 0, 13},
    {"height_2147483648", "P6 1 2147483648 255\n", RESULT_HEADER_SYNTAX, 1, 214748364, 0, 15},
    {"maxval_65536", "P5 1 1 65536\n", RESULT_HEADER_SYNTAX, 1, 1, 6553, 12},
    {"maxval_99999", "P2 1 1 99999\n", RESULT_HEADER_SYNTAX, 1, 1, 9999, 12},
    {"width_2147483647", "P4 2147483647 1\n", RESULT_OK, INT32_MAX, 1, 0, 16, 1, 2},
    {"height_2147483647", "P5 1 2147483647 255\n", RESULT_OK, 1, INT32_MAX, 255, 20},
    {"maxval_65535_leading_zeros", "P5 1 1 0000065535\n", RESULT_OK, 1, 1, 65535, 18, 16, 65536, 2, 2},
    {"width_leading_zeros", "P5 000000000000002 1 255\n", RESULT_OK, 2, 1, 255, 25},
    {"empty_file", "", RESULT_READ_FAILED, 0, 0, 0, 0},
    {"one_byte", "P", RESULT_READ_FAILED, 0, 0, 0, 0},
    {"lower_case_p", "p5 1 1 255\n", RESULT_BAD_FORMAT, 0, 0, 0, 0},
    {"magic_digit_0", "P0 1 1\n", RESULT_BAD_FORMAT, 0, 0, 0, 2},
    {"magic_digit_7", "P7 1 1\n", RESULT_BAD_FORMAT, 0, 0, 0, 2},
    {"jpeg", S("\xff\xd8\xff\xe0", 4), RESULT_BAD_FORMAT, 0, 0, 0, 0},
    {"letter_o_in_width", "P2 1O 10 255", RESULT_HEADER_SYNTAX, 1, 0, 0, 5},
    {"minus_sign", "P2 -1 1 1", RESULT_HEADER_SYNTAX, 0, 0, 0, 4},
    {"vt_before_width", "P2\v1 1 1\n", RESULT_HEADER_SYNTAX, 0, 0, 0, 3},
    {"ff_after_height", "P2 1 1\f1\n", RESULT_HEADER_SYNTAX, 1, 1, 0, 7},
    {"nul_byte", S("P2 1\0 1 1\n", 10), RESULT_HEADER_SYNTAX, 1, 0, 0, 5},
    {"vt_in_comment_is_fine", "P2 1 #\v\f\n1 9\n", RESULT_OK, 1, 1, 9, 13},
    {"given_back_byte_is_tested", "P2 1 1\nx", RESULT_HEADER_SYNTAX, 1, 1, 0, 8},
};

class ReadHeaderTest : public tk::KernelTestWithParam<HeaderCase> {};

// Blocks of every size from one byte (a block boundary at each byte, every
// give-back at a block's first byte somewhere) to the load driver's.
constexpr uint32_t kCapacities[] = {1, 2, 3, 5, 8, INFO_BLOCK_BYTES, FILE_BLOCK_BYTES};

TEST_P(ReadHeaderTest, ParsesHeader) {
    const HeaderCase& c = GetParam();
    for (uint32_t capacity : kCapacities) {
        SCOPED_TRACE("block of " + std::to_string(capacity));
        // Start the handle somewhere else: the reader rewinds by itself.
        const FltHandle file = kernel().openMemory(tk::bytesOf(c.bytes), static_cast<int64_t>(c.bytes.size()));
        tk::ReaderOver reader(file, capacity);
        ASSERT_TRUE(reader.started);
        ImageHeader h{};
        const int32_t result = readHeader(&reader.in, &h);
        EXPECT_EQ(tk::resultName(result), tk::resultName(c.result));
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.maxValue, c.maxValue);
        EXPECT_EQ(h.dataOffset, c.dataOffset);
        if (c.result == RESULT_OK) {
            EXPECT_EQ(bytesTaken(&reader.in), c.dataOffset) << "the reader stands just behind the header";
            EXPECT_EQ(h.rowOrder, 1);
            EXPECT_EQ(h.pageNumber, 1);
            EXPECT_EQ(h.pageCount, 1);
            EXPECT_EQ(h.rowStride, 0) << "the reader sets no row geometry";
            EXPECT_EQ(h.rowsPerStrip, 0);
        }
        if (c.bitsPerPixel >= 0) {
            EXPECT_EQ(h.bitsPerPixel, c.bitsPerPixel);
        }
        if (c.colorCount >= 0) {
            EXPECT_EQ(h.colorCount, c.colorCount);
        }
        if (c.colorOrder >= 0) {
            EXPECT_EQ(h.colorOrder, c.colorOrder);
        }
        if (c.bytesPerRow != -1) {
            EXPECT_EQ(h.bytesPerRow, c.bytesPerRow);
        }
        if (c.formatCode >= 0) {
            EXPECT_EQ(h.formatCode, c.formatCode);
        }
        kernel().closeHandle(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Grammar, ReadHeaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every variant's derived values at once: type, format code, bits, colours.
TEST(ReadHeaderVariants, MagicDigitSelectsVariant) {
    struct Row {
        char digit;
        int32_t format, bits8, bits16, colors255;
    } rows[] = {{'1', FMT_PBM_ASCII, 1, 1, 2}, {'2', FMT_PGM_ASCII, 8, 16, 256}, {'3', FMT_PPM_ASCII, 24, 48, 0},
                {'4', FMT_PBM_RAW, 1, 1, 2},   {'5', FMT_PGM_RAW, 8, 16, 256},   {'6', FMT_PPM_RAW, 24, 48, 0}};
    for (const Row& r : rows) {
        for (int32_t maxval : {255, 65535}) {
            tk::Scope scope;
            std::string text = std::string("P") + r.digit + " 7 3 " + std::to_string(maxval) + "\n";
            const FltHandle file = scope.kernel.openMemory(tk::bytesOf(text));
            tk::ReaderOver reader(file);
            ImageHeader h{};
            ASSERT_EQ(readHeader(&reader.in, &h), RESULT_OK) << text;
            EXPECT_EQ(h.pnmType, r.digit - '0');
            EXPECT_EQ(h.formatCode, r.format);
            EXPECT_EQ(h.bitsPerPixel, maxval == 255 ? r.bits8 : r.bits16) << text;
            if (maxval == 255) EXPECT_EQ(h.colorCount, r.colors255) << text;
        }
    }
}

// The header comes from the reader's block: after the rewind, reads of the
// block's size, each where the last one ended, as many as the header needs;
// the byte after the newline run is given back inside the block, also when
// it is the first byte of a block, with no seek and no read again.
TEST(ReadHeaderCalls, RewindThenBlockReads) {
    const std::string text = "P5 2 2\n\n7\nxyz"; // the byte given back, '7', is byte 8
    for (uint32_t capacity : {1u, 4u, 8u, 9u, 64u}) {
        tk::Scope scope;
        const FltHandle file = scope.kernel.openMemory(tk::bytesOf(text), 5);
        tk::ReaderOver reader(file, capacity);
        ImageHeader h{};
        ASSERT_EQ(readHeader(&reader.in, &h), RESULT_OK) << capacity;
        const auto& log = scope.kernel.log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0].op, tk::Op::Seek);
        EXPECT_EQ(log[0].args[1], 0);
        EXPECT_EQ(log[0].args[2], SEEK_FROM_START);
        int64_t read = 0;
        for (size_t i = 1; i < log.size(); ++i) {
            ASSERT_EQ(log[i].op, tk::Op::Read) << "block " << capacity << ", call " << i;
            EXPECT_EQ(log[i].args[2], capacity);
            read += log[i].result;
        }
        // Reads up to the block that holds the header's last byte, and no
        // further.
        const int64_t blocks = (10 + capacity - 1) / capacity;
        EXPECT_EQ(static_cast<int64_t>(log.size()) - 1, blocks) << capacity;
        EXPECT_EQ(read, std::min<int64_t>(blocks * capacity, static_cast<int64_t>(text.size())));
        EXPECT_EQ(h.maxValue, 7);
        EXPECT_EQ(h.dataOffset, 10);
        EXPECT_EQ(bytesTaken(&reader.in), 10);
    }
}

// A comment longer than the block, and one whose LF is the block's last
// byte: skipped a block at a time, the byte behind it still the header's.
TEST(ReadHeaderCalls, CommentsAcrossBlocks) {
    for (size_t length : {size_t{10}, size_t{65531}, size_t{65532}, size_t{65533}, size_t{200000}}) {
        tk::Scope scope;
        const std::string text = "P2 #" + std::string(length, 'c') + "\n3 1 9\n1 2 3\n";
        const FltHandle file = scope.kernel.openMemory(tk::bytesOf(text));
        tk::ReaderOver reader(file);
        ImageHeader h{};
        ASSERT_EQ(readHeader(&reader.in, &h), RESULT_OK) << length;
        EXPECT_EQ(h.width, 3);
        EXPECT_EQ(h.maxValue, 9);
        EXPECT_EQ(h.dataOffset, static_cast<int32_t>(length + 11));
        EXPECT_EQ(bytesTaken(&reader.in), h.dataOffset);
        EXPECT_EQ(scope.kernel.count(tk::Op::Read), static_cast<int>(h.dataOffset / FILE_BLOCK_BYTES + 1)) << length;
    }
}

// A read that fails inside the header ends it like the end of file: a
// failure unless the last number has begun. With blocks of one byte, read n
// brings byte n - 1.
TEST(ReadHeaderCalls, FailedReadInsideHeader) {
    struct Row {
        const char* bytes;
        int nth; // the read that fails: 1 and 2 are the magic
        int32_t result, width, height, maxValue, dataOffset;
    } rows[] = {
        {"P5 12 34 255\n", 3, RESULT_READ_FAILED, 0, 0, 0, 2},   // the first byte after the magic
        {"P5 12 34 255\n", 6, RESULT_READ_FAILED, 12, 0, 0, 5},  // ' ', '1', '2', then a failure
        {"P5 12 34 255\n", 10, RESULT_READ_FAILED, 12, 34, 0, 9},  // in the newline run
        {"P5 12 34 255\n", 11, RESULT_OK, 12, 34, 2, 10},        // the maxval has begun
        {"P2 1 1 #c\n9\n", 9, RESULT_READ_FAILED, 1, 1, 0, 8},  // inside a comment before the maxval
        {"P2 1 1 9#c\n", 10, RESULT_OK, 1, 1, 9, 9},             // inside a comment after it began
        {"P1 3 2\n", 6, RESULT_READ_FAILED, 3, 0, 0, 5},         // before the height of a bitmap
    };
    for (const Row& r : rows) {
        for (int64_t failure : {0, -1}) {
            tk::Scope scope;
            const FltHandle file = scope.kernel.openMemory(tk::bytesOf(r.bytes));
            scope.kernel.fail(tk::Op::Read, r.nth, failure);
            tk::ReaderOver reader(file, 1);
            ImageHeader h{};
            const std::string where = std::string(r.bytes) + " read #" + std::to_string(r.nth);
            EXPECT_EQ(tk::resultName(readHeader(&reader.in, &h)), tk::resultName(r.result)) << where;
            EXPECT_EQ(h.width, r.width) << where;
            EXPECT_EQ(h.height, r.height) << where;
            EXPECT_EQ(h.maxValue, r.maxValue) << where;
            EXPECT_EQ(h.dataOffset, r.dataOffset) << where;
            EXPECT_EQ(scope.kernel.count(tk::Op::Read), r.nth) << where << ": nothing read after the failed read";
        }
    }
}

// A read that returns fewer bytes than asked is not the end: the next read
// asks again, and the header reads as it does in one read.
TEST(ReadHeaderCalls, ShortReadsAreTakenAsTheyCome) {
    for (uint32_t chunk : {1u, 2u, 3u}) {
        tk::Scope scope;
        const FltHandle file = scope.kernel.openMemory(tk::bytesOf("P5 12 34 255\nAB"));
        scope.kernel.readChunk(chunk);
        tk::ReaderOver reader(file);
        ImageHeader h{};
        ASSERT_EQ(readHeader(&reader.in, &h), RESULT_OK) << chunk;
        EXPECT_EQ(h.maxValue, 255);
        EXPECT_EQ(h.dataOffset, 13);
        for (const tk::Call& c : scope.kernel.calls(tk::Op::Read)) EXPECT_EQ(c.args[2], FILE_BLOCK_BYTES);
    }
}

// The magic cut short by a failed read: one byte, then no more.
TEST(ReadHeaderCalls, FailedMagicReadIsReadFailed) {
    tk::Scope scope;
    const FltHandle file = scope.kernel.openMemory(tk::bytesOf("P5 1 1 255\n"));
    scope.kernel.fail(tk::Op::Read, 1, 1); // one byte
    scope.kernel.fail(tk::Op::Read, 2, -1);
    tk::ReaderOver reader(file);
    ImageHeader h{};
    EXPECT_EQ(readHeader(&reader.in, &h), RESULT_READ_FAILED);
}

// The reader's rewind must answer 0: a failure, or another position, and
// the reader does not start.
TEST(ReadHeaderCalls, RewindMustAnswerZero) {
    for (int64_t answer : {-1, 1, 7}) {
        tk::Scope scope;
        const FltHandle file = scope.kernel.openMemory(tk::bytesOf("P5 8 8\n255\n"), 3);
        scope.kernel.fail(tk::Op::Seek, 1, answer);
        tk::ReaderOver reader(file);
        EXPECT_FALSE(reader.started) << answer;
    }
}

} // namespace
