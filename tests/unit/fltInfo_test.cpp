// fltInfo: the host's records after success and failure, the page number,
// the wrapping image size and a handle that does not start at 0.
#include <gtest/gtest.h>

#include <cstring>

#include "abi/filter_abi.h"
#include "tests/support/kernelTest.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;

// The host's records, filled with a sentinel so that any byte the filter
// writes outside its named fields shows.
struct InfoFixture {
    InfoRequest request;
    FileInfoRecord info;
    LoadOptions options;
    InfoFixture(FltHandle handle, int32_t page) {
        std::memset(&request, kSentinel, sizeof request);
        std::memset(&info, kSentinel, sizeof info);
        std::memset(&options, kSentinel, sizeof options);
        request.fileHandle = handle;
        request.fileInfo = &info;
        request.options = &options;
        options.pageNumber = page;
    }
};

bool onlySentinel(const void* p, size_t from, size_t to) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = from; i < to; ++i)
        if (b[i] != kSentinel) return false;
    return true;
}

struct InfoCase {
    const char* name;
    std::string bytes;
    int32_t format, width, height, bits;
    uint32_t imageSize;
    int32_t colorOrder;
};

const InfoCase kInfoCases[] = {
    {"p5_10x20", "P5 10 20 255\n", FMT_PGM_RAW, 10, 20, 8, 240, 0},
    {"p4_33x2", "P4 33 2\n", FMT_PBM_RAW, 33, 2, 1, 16, 0},
    {"p1_5x3", "P1 5 3\n", FMT_PBM_ASCII, 5, 3, 1, 12, 0},
    {"p6_4x2_16bit", "P6 4 2 65535\n", FMT_PPM_RAW, 4, 2, 48, 48, 0},
    {"p3_3x1", "P3 3 1 255\n", FMT_PPM_ASCII, 3, 1, 24, 12, 0},
    {"p2_maxval_1000", "P2 3 2 1000\n", FMT_PGM_ASCII, 3, 2, 16, 16, 2},
    {"p2_maxval_256", "P2 3 2 256\n", FMT_PGM_ASCII, 3, 2, 16, 16, 0},
    {"p5_65536_square_wraps", "P5 65536 65536 255\n", FMT_PGM_RAW, 65536, 65536, 8, 0, 0},
    {"p6_size_wraps", "P6 65536 65537 255\n", FMT_PPM_RAW, 65536, 65537, 24, 196608, 0},
};

class FltInfoTest : public tk::KernelTestWithParam<InfoCase> {};

TEST_P(FltInfoTest, FillsRecord) {
    const InfoCase& c = GetParam();
    // The host's handle stands mid-file; fltInfo rewinds it.
    const FltHandle file = kernel().openMemory(tk::bytesOf(c.bytes), static_cast<int64_t>(c.bytes.size() / 2));
    InfoFixture f(file, 5);
    ASSERT_EQ(tk::resultName(fltInfo(&f.request)), "RESULT_OK");
    EXPECT_EQ(f.info.formatCode, c.format);
    EXPECT_EQ(f.info.width, c.width);
    EXPECT_EQ(f.info.height, c.height);
    EXPECT_EQ(f.info.bitsPerPixel, c.bits);
    EXPECT_EQ(f.info.imageSizeLow, c.imageSize);
    EXPECT_EQ(f.info.imageSizeHigh, 0u);
    EXPECT_EQ(f.info.rowOrder, 1);
    EXPECT_EQ(f.info.colorOrder, c.colorOrder);
    EXPECT_EQ(f.info.pageNumber, 1);
    EXPECT_EQ(f.info.pageCount, 1);
    EXPECT_EQ(f.options.pageNumber, 1);
    // Nothing outside the named fields.
    EXPECT_TRUE(onlySentinel(&f.info, 0, 4));
    EXPECT_TRUE(onlySentinel(&f.info, 8, 1032));
    EXPECT_TRUE(onlySentinel(&f.info, 1044, 1052));
    EXPECT_TRUE(onlySentinel(&f.info, 1060, 1100));
    EXPECT_TRUE(onlySentinel(&f.options, 0, offsetof(LoadOptions, pageNumber)));
    EXPECT_TRUE(onlySentinel(&f.request, 0, offsetof(InfoRequest, fileHandle)));
    // The handle stays open (the host's) and stands behind the header.
    EXPECT_EQ(kernel().count(tk::Op::Alloc), 0);
    EXPECT_EQ(kernel().count(tk::Op::Open), 0);
    EXPECT_EQ(kernel().count(tk::Op::Close), 0);
}

INSTANTIATE_TEST_SUITE_P(Records, FltInfoTest, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
    const char* name;
    std::string bytes;
    int32_t result;
    int failSeek = 0; // this seek (1: the rewind, 2: the seek back behind the header) answers seekAnswer
    int64_t seekAnswer = -1;
};

const FailCase kFailCases[] = {
    {"empty", "", RESULT_READ_FAILED},
    {"one_byte", "P", RESULT_READ_FAILED},
    {"jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), RESULT_BAD_FORMAT},
    {"p7", "P7 1 1 255\n", RESULT_BAD_FORMAT},
    {"syntax", "P5 1x 1 255\n", RESULT_HEADER_SYNTAX},
    // A header cut short: its last number not begun and no byte ending it.
    {"p6_magic_only", "P6", RESULT_READ_FAILED},
    {"p5_width_only", "P5\n16", RESULT_READ_FAILED},
    {"p5_no_maxval", "P5 16 2\n", RESULT_READ_FAILED},
    {"p4_no_height", "P4 8 #c\n", RESULT_READ_FAILED},
    // Numbers too large for the header.
    {"width_4294967295", "P5 4294967295 1", RESULT_HEADER_SYNTAX},
    {"width_99999999999", "P5 99999999999 2", RESULT_HEADER_SYNTAX},
    {"width_4294967296", "P5 4294967296 1 255\n", RESULT_HEADER_SYNTAX},
    {"height_2147483648", "P1 1 2147483648\n", RESULT_HEADER_SYNTAX},
    {"maxval_65536", "P5 1 1 65536\n", RESULT_HEADER_SYNTAX},
    {"maxval_99999", "P6 1 1 99999\n", RESULT_HEADER_SYNTAX},
    // Seeks that fail or answer another position: the rewind, the seek back.
    {"rewind_fails", "P5 2 1 255\nAB", RESULT_READ_FAILED, 1},
    {"rewind_answers_elsewhere", "P5 2 1 255\nAB", RESULT_READ_FAILED, 1, 13},
    {"seek_back_fails", "P5 2 1 255\nAB", RESULT_READ_FAILED, 2},
    {"seek_back_answers_elsewhere", "P5 2 1 255\nAB", RESULT_READ_FAILED, 2, 10},
};

class FltInfoFailTest : public tk::KernelTestWithParam<FailCase> {};

TEST_P(FltInfoFailTest, LeavesRecordsUntouched) {
    const FailCase& c = GetParam();
    const FltHandle file = kernel().openMemory(tk::bytesOf(c.bytes));
    if (c.failSeek) kernel().fail(tk::Op::Seek, c.failSeek, c.seekAnswer);
    InfoFixture f(file, 5);
    EXPECT_EQ(tk::resultName(fltInfo(&f.request)), tk::resultName(c.result));
    if (c.failSeek) {
        EXPECT_EQ(kernel().count(tk::Op::Seek), c.failSeek) << "nothing read on after the failed seek";
    }
    EXPECT_TRUE(onlySentinel(&f.info, 0, sizeof f.info));
    EXPECT_EQ(f.options.pageNumber, 5);
    EXPECT_TRUE(onlySentinel(&f.options, 0, offsetof(LoadOptions, pageNumber)));
}

INSTANTIATE_TEST_SUITE_P(Failures, FltInfoFailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A handle that cannot be read (closed, or unknown to the kernel) fails on
// the magic read.
TEST(FltInfoHandle, UnusableHandleIsReadFailed) {
    tk::Scope scope;
    InfoFixture f(12345, 2);
    EXPECT_EQ(fltInfo(&f.request), RESULT_READ_FAILED);
    EXPECT_EQ(f.options.pageNumber, 2);
}

TEST(FltInfoHandle, LeftBehindHeader) {
    tk::Scope scope;
    const FltHandle file = scope.kernel.openMemory(tk::bytesOf("P5 2 1 255\nAB"), 9);
    InfoFixture f(file, 0);
    ASSERT_EQ(fltInfo(&f.request), RESULT_OK);
    EXPECT_EQ(scope.kernel.position(file), 11);
}

// The reads: after the rewind, reads of INFO_BLOCK_BYTES from the start,
// only as many as the header needs (a header longer than a block takes
// several), then one seek back from the start to just behind the header.
TEST(FltInfoHandle, BlockReadsThenOneSeekBack) {
    struct Row {
        std::string file;
        int reads;
        int64_t behind;
    } rows[] = {
        {"P5 2 1 255\nAB", 1, 11},
        {"P5 2 1 255\n" + std::string(100000, 'x'), 1, 11},
        {"P5 #" + std::string(INFO_BLOCK_BYTES - 5, 'c') + "\n2 1 255\nAB", 2, INFO_BLOCK_BYTES + 8},
        {"P2 #" + std::string(70000, 'c') + "\n3 1 9\n1 2 3\n", 35, 70011},
        {"P5 2 1 255", 2, 10}, // the end of the file ends the header: one read to see it
    };
    for (const Row& r : rows) {
        tk::Scope scope;
        const FltHandle file = scope.kernel.openMemory(tk::bytesOf(r.file), 3);
        InfoFixture f(file, 0);
        ASSERT_EQ(fltInfo(&f.request), RESULT_OK) << r.file.substr(0, 12);
        const std::vector<tk::Call>& log = scope.kernel.log();
        ASSERT_EQ(log.size(), static_cast<size_t>(r.reads) + 3) << r.file.substr(0, 12);
        EXPECT_EQ(log[0].op, tk::Op::Fill);
        EXPECT_EQ(log[1].op, tk::Op::Seek);
        EXPECT_EQ(log[1].args[1], 0);
        for (int i = 0; i < r.reads; ++i) {
            EXPECT_EQ(log[2 + i].op, tk::Op::Read);
            EXPECT_EQ(log[2 + i].args[2], INFO_BLOCK_BYTES);
        }
        EXPECT_EQ(log.back().op, tk::Op::Seek);
        EXPECT_EQ(log.back().args[1], r.behind);
        EXPECT_EQ(log.back().args[2], SEEK_FROM_START);
        EXPECT_EQ(scope.kernel.position(file), r.behind);
        scope.kernel.closeHandle(file);
    }
}

} // namespace
