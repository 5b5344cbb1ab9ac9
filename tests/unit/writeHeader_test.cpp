// writeHeader: the header text byte for byte, its length in dataOffset, one
// write at offset 0, and the failures of the rewind and the write.
#include <gtest/gtest.h>

#include "tests/support/kernelTest.h"
#include "pnm/hooks.h"

namespace {

// Every test here opens this one name through hostOpen and reads the result back with
// kernel().file(kName), so both calls must use the same constant.
constexpr char16_t kName[] = u"header.pnm";

// text is the whole expected file, and its size doubles as the expected dataOffset and end
// position. The P1 and P4 rows set maxValue too, but their text has no maxval line: 77 appears
// nowhere in the first row's text.
struct TextCase {
    int32_t pnmType, width, height, maxValue;
    std::string text;
};

// The table is instantiated without a name generator, so this output is what ties a failing index
// to its row.
std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << "P" << c.pnmType << " " << c.width << "x" << c.height << " maxval " << c.maxValue;
}

// Maxval is padded with zeros to at least three digits, so 15 gives 015 and 0 gives 000, while
// 1000 keeps its four. Width and height are not padded. The 24 bytes are 3 for the magic, 13 for
// the comment line and 8 for the size; a three-digit maxval line adds 4.
const TextCase kTextCases[] = {
    // The 640 x 480 examples: 24 bytes for a bitmap, 28 for the others.
    {1, 640, 480, 77, "P1\n# Quorvantix\n640 480\n"},
    {4, 640, 480, 0, "P4\n# Quorvantix\n640 480\n"},
    {2, 640, 480, 255, "P2\n# Quorvantix\n640 480\n255\n"},
    {5, 640, 480, 15, "P5\n# Quorvantix\n640 480\n015\n"},
    {3, 640, 480, 0, "P3\n# Quorvantix\n640 480\n000\n"},
    {6, 640, 480, 17, "P6\n# Quorvantix\n640 480\n017\n"},
    {2, 0, 0, 1000, "P2\n# Quorvantix\n0 0\n1000\n"},
    {5, 1, 2, 7, "P5\n# Quorvantix\n1 2\n007\n"},
    // Width, height and maxval print as unsigned: the longest text, 49 bytes.
    {6, -1, -1, -1, "P6\n# Quorvantix\n4294967295 4294967295\n4294967295\n"},
    {1, INT32_MIN, 10, 0, "P1\n# Quorvantix\n2147483648 10\n"},
};

class WriteHeaderText : public tk::KernelTestWithParam<TextCase> {};

TEST_P(WriteHeaderText, WritesTextWithOneWrite) {
    const TextCase& c = GetParam();
    ImageHeader h{};
    h.pnmType = c.pnmType;
    h.width = c.width;
    h.height = c.height;
    h.maxValue = c.maxValue;
    // No text in the table is 99 bytes long, so a dataOffset left untouched fails the check below.
    h.dataOffset = 99;
    const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    EXPECT_EQ(tk::resultName(writeHeader(&h, file)), "RESULT_OK");
    const tk::Bytes& written = kernel().file(kName);
    EXPECT_EQ(std::string(written.begin(), written.end()), c.text);
    EXPECT_EQ(h.dataOffset, static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(kernel().position(file), static_cast<int64_t>(c.text.size())) << "the file stands behind the text";
    EXPECT_EQ(kernel().count(tk::Op::Write), 1);
    const std::vector<tk::Call> seeks = kernel().calls(tk::Op::Seek);
    // An assertion that stops the test, because seeks[0] is read next.
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].args[1], 0) << "offset";
    EXPECT_EQ(seeks[0].args[2], SEEK_FROM_START);
    EXPECT_EQ(h.pnmType, c.pnmType);
    EXPECT_EQ(h.maxValue, c.maxValue);
    hostClose(file);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteHeaderText, ::testing::ValuesIn(kTextCases));

class WriteHeaderTest : public tk::KernelTest {
protected:
    // maxValue stays 0, which prints as 000, so this header is 28 bytes long, as with maxval 255.
    void SetUp() override {
        file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        header.pnmType = 6;
        header.width = 640;
        header.height = 480;
    }
    void TearDown() override {
        hostClose(file);
        tk::KernelTest::TearDown();
    }
    std::string fileText() {
        const tk::Bytes& b = kernel().file(kName);
        return std::string(b.begin(), b.end());
    }
    FltHandle file = FLT_NO_HANDLE;
    ImageHeader header{};
};

// The header goes to the start of the file wherever the handle stands: a
// handle already written through gets it at offset 0, over what is there.
TEST_F(WriteHeaderTest, HeaderGoesToOffsetZeroWhereverTheHandleStands) {
    header.maxValue = 255;
    // Moves the handle to offset 3; without the rewind the header would land behind these bytes.
    ASSERT_EQ(hostWrite(file, "xyz", 3), 3);
    ASSERT_EQ(writeHeader(&header, file), RESULT_OK);
    EXPECT_EQ(fileText(), "P6\n# Quorvantix\n640 480\n255\n");
    EXPECT_EQ(header.dataOffset, 28);
    EXPECT_EQ(kernel().position(file), 28) << "the rows follow the header";
    EXPECT_EQ(kernel().count(tk::Op::Write), 2) << "the test's own and the header's one";
}

TEST_F(WriteHeaderTest, TypeWithoutTextWritesNothing) {
    for (int32_t type : {0, 7, -1}) {
        header.pnmType = type;
        // Set again in each round, since the call before left it at 0.
        header.dataOffset = 28;
        // Each round writes at offset 0 because the previous call rewound the handle, so three
        // rounds leave xyz once and not nine bytes.
        ASSERT_EQ(hostWrite(file, "xyz", 3), 3);
        EXPECT_EQ(tk::resultName(writeHeader(&header, file)), "RESULT_WRITE_FAILED");
        EXPECT_EQ(header.dataOffset, 0);
        EXPECT_EQ(kernel().position(file), 0) << "rewound all the same";
    }
    EXPECT_EQ(kernel().count(tk::Op::Write), 3) << "only the test's own writes";
    EXPECT_EQ(fileText(), "xyz");
}

TEST_F(WriteHeaderTest, FailedRewindWritesNothing) {
    for (int64_t failure : {-1, INT32_MIN}) {
        kernel().disableFaults();
        // Faults are addressed by the running number of the call, so count + 1 hits the seek
        // writeHeader is about to make.
        kernel().fail(tk::Op::Seek, kernel().count(tk::Op::Seek) + 1, failure);
        header.dataOffset = 11;
        EXPECT_EQ(tk::resultName(writeHeader(&header, file)), "RESULT_WRITE_FAILED");
        // A failed rewind leaves the old length alone, unlike a type without text, which sets it
        // to 0.
        EXPECT_EQ(header.dataOffset, 11);
    }
    EXPECT_EQ(kernel().count(tk::Op::Write), 0);
    EXPECT_EQ(fileText(), "");
}

TEST_F(WriteHeaderTest, ShortWriteFails) {
    // 27 is one byte short of the 28-byte text, the closest miss; -1 stands for a write that
    // reports an error.
    for (int64_t written : {27, 1, 0, -1}) {
        kernel().disableFaults();
        kernel().fail(tk::Op::Write, kernel().count(tk::Op::Write) + 1, written);
        EXPECT_EQ(tk::resultName(writeHeader(&header, file)), "RESULT_WRITE_FAILED") << written;
        EXPECT_EQ(header.dataOffset, 28) << "the text's length whatever was written";
    }
}

} // namespace
