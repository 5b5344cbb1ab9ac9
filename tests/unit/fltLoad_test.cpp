// fltLoad: what a load does to the host's records, in which order it calls
// the kernel and the callback, and what it releases on every failure. A
// load's "story" is the kernel's log reduced to the steps that matter, with
// the deliveries in their place:
//   open alloc(65536) rewind read(65536) palette(16) alloc(4) deliver(7)
//   deliver(11) free(read) free(strip) close
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/kernelTest.h"
#include "tests/support/loadHarness.h"
#include "toolkit/utf16ToUtf8.h"

namespace {

using tk::Bytes;
using tk::Op;

const std::u16string kName = u"image.pnm";

using tk::hex;

std::string S(const char* s, size_t n) { return std::string(s, n); }

std::string story(const tk::TestKernel& k, const loadh::LoadHost& host) {
    std::ostringstream out;
    int64_t stripBlock = 0, readBlock = 0;
    int allocs = 0;
    size_t next = 0;
    auto deliveriesUpTo = [&](size_t logSize) {
        for (; next < host.deliveries.size() && host.deliveries[next].logSize <= logSize; ++next)
            out << "deliver(" << host.deliveries[next].flags << ") ";
    };
    const std::vector<tk::Call>& log = k.log();
    for (size_t i = 0; i < log.size(); ++i) {
        deliveriesUpTo(i);
        const tk::Call& c = log[i];
        switch (c.op) {
        case Op::Open: out << (c.result == FLT_NO_HANDLE ? "open=fail " : "open "); break;
        case Op::SetPalette: out << "palette(" << c.args[2] << ") "; break;
        case Op::Alloc:
            out << "alloc(" << c.args[1] << (c.result ? ") " : ")=null ");
            if (c.result) (++allocs == 1 ? readBlock : stripBlock) = c.result;
            break;
        case Op::Seek:
            out << (c.args[1] == 0 && c.args[2] == SEEK_FROM_START ? "rewind" : "seek(?)");
            if (c.result != 0) out << "=" << c.result;
            out << " ";
            break;
        case Op::Read: out << "read(" << c.args[2] << ") "; break;
        case Op::Free:
            out << (c.args[0] == stripBlock ? "free(strip) " : c.args[0] == readBlock ? "free(read) " : "free(?) ");
            break;
        case Op::Close: out << "close "; break;
        default: break;
        }
    }
    deliveriesUpTo(log.size());
    std::string s = out.str();
    if (!s.empty()) s.pop_back();
    return s;
}

long indexOfOp(const tk::TestKernel& k, Op op) {
    for (size_t i = 0; i < k.log().size(); ++i)
        if (k.log()[i].op == op) return static_cast<long>(i);
    return -1;
}

// The source lines of the driver, to check the allocation tags' lines; empty
// when the source is not where this file was compiled from.
const std::vector<std::string>& driverSource() {
    static const std::vector<std::string> lines = [] {
        std::string path = __FILE__;
        const size_t at = path.rfind("tests");
        std::vector<std::string> out;
        if (at == std::string::npos) return out;
        std::ifstream in(path.substr(0, at) + "Common/fltLoad.cpp");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }();
    return lines;
}

// Every allocation and release carries the driver's tag and the line of its
// call; the kind is 1.
void expectTags(const tk::TestKernel& k) {
    const std::vector<std::string>& source = driverSource();
    for (const tk::Call& c : k.log()) {
        if (c.op != Op::Alloc && c.op != Op::Free) continue;
        EXPECT_EQ(utf16ToUtf8(c.tag), "fltLoad.cpp");
        const int64_t line = c.op == Op::Alloc ? c.args[2] : c.args[1];
        if (c.op == Op::Alloc) EXPECT_EQ(c.args[0], KERNEL_ALLOC_KIND);
        ASSERT_GT(line, 0);
        if (source.empty()) continue;
        ASSERT_LE(line, static_cast<int64_t>(source.size()));
        EXPECT_NE(source[static_cast<size_t>(line - 1)].find(c.op == Op::Alloc ? "HOST_ALLOC(" : "HOST_FREE("),
                  std::string::npos)
            << "line " << line << ": " << source[static_cast<size_t>(line - 1)];
    }
}

void expectOpenArgs(const tk::TestKernel& k) {
    for (const tk::Call& c : k.calls(Op::Open)) {
        EXPECT_EQ(c.tag, kName);
        EXPECT_EQ(c.args[0], OPEN_READ_ACCESS);
        EXPECT_EQ(c.args[1], OPEN_READ_PERMISSION);
    }
}

// ---------------------------------------------------------------------------
// Loads that succeed.

struct LoadCase {
    const char* name;
    std::string file;
    uint32_t rowBytes;             // the strip's size
    std::vector<const char*> rows; // every strip, all rowBytes of it, in order
    int paletteCount;              // 0: no hostSetPalette call
    int32_t colorOrder;
    int32_t top; // an 8-bit graymap's M, whose entry i is (255 i + M/2) / M; a 16-bit graymap's window top; else 0
};

const LoadCase kLoads[] = {
    {"p2_3x2_maxval_15", "P2 3 2 15\n1 2 3\n4 5 20\n", 4, {"01 02 03 00", "04 05 0f 00"}, 16, 0, 15},
    {"p2_maxval_1", "P2 3 1 1\n1 0 1\n", 4, {"01 00 01 00"}, 2, 0, 1},
    {"p5_maxval_63", S("P5 3 1 63\n\x00\x20\x3f", 13), 4, {"00 20 3f 00"}, 64, 0, 63},
    {"p5_maxval_254", S("P5 3 1 254\n\x00\x7f\xff", 14), 4, {"00 7f fe 00"}, 255, 0, 254},
    {"p1_one_row", "P1 8 1\n0 1 0 1 1 1 1 0\n", 4, {"a1 00 00 00"}, 2, 0, 0},
    {"p1_spare_bits_0", "P1 10 2\n1111111111\n0000000000\n", 4, {"00 00 00 00", "ff c0 00 00"}, 2, 0, 0},
    {"p4_three_rows", S("P4 16 3\n\x00\xff\x0f\xf0\x12\x34", 14), 4, {"ff 00 00 00", "f0 0f 00 00", "ed cb 00 00"}, 2, 0, 0},
    {"p5_8bit", "P5 4 2 255\n\x01\x02\x03\x04\x05\x06\x07\xff", 4, {"01 02 03 04", "05 06 07 ff"}, 256, 0,
     255},
    // 16-bit graymaps keep their samples; the window says their range.
    {"p5_16bit_maxval_1000", S("P5 2 1 1000\n\x03\xe8\x00\x07", 16), 4, {"03 e8 00 07"}, 0, 2, 1000},
    {"p2_maxval_256", "P2 2 1 256\n256 1\n", 4, {"00 01 01 00"}, 0, 0, 256},
    {"p5_16bit_maxval_65535", S("P5 1 1 65535\n\xff\xfe", 15), 4, {"ff fe 00 00"}, 0, 2, 65535},
    {"p2_maxval_0_not_clamped", "P2 2 1 0\n200 0\n", 4, {"c8 00 00 00"}, 255, 0, 255},
    {"p5_maxval_0_not_clamped", S("P5 4 1 0\n\x00\x01\xfe\xff", 13), 4, {"00 01 fe ff"}, 255, 0, 255},
    {"p3_1x2", "P3 1 2 255\n1 2 3\n4 5 6\n", 4, {"01 02 03 00", "04 05 06 00"}, 0, 0, 0},
    // Pixmaps have no field for their range: their samples are scaled.
    {"p6_maxval_63_scaled", "P6 1 1 63\n\x01\x20\x3f", 4, {"04 82 ff 00"}, 0, 0, 0},
    {"p3_16bit_maxval_1023_scaled", "P3 1 1 1023\n1023 512 0\n", 8, {"ff ff 20 80 00 00 00 00"}, 0, 0, 0},
    {"p6_16bit", "P6 1 1 65535\n\x01\x02\x03\x04\x05\x06", 8, {"01 02 03 04 05 06 00 00"}, 0, 0, 0},
    {"p4_padding_bits_inverted", S("P4 10 1\n\x0f\x40", 10), 4, {"f0 bf 00 00"}, 2, 0, 0},
    {"p5_3_wide", "P5 3 2 255\n\x01\x02\x03\x04\x05\x06", 4, {"01 02 03 00", "04 05 06 00"}, 256, 0, 255},
    {"height_0", "P5 3 0 255\n", 4, {}, 256, 0, 255},
    {"width_0", "P5 0 2 255\n", 0, {"", ""}, 256, 0, 255},
};

std::ostream& operator<<(std::ostream& os, const LoadCase& c) { return os << c.name; }

class FltLoadTest : public tk::KernelTestWithParam<LoadCase> {};

TEST_P(FltLoadTest, Loads) {
    const LoadCase& c = GetParam();
    kernel().addFile(kName, tk::bytesOf(c.file));
    loadh::LoadHost host(kName, c.rowBytes, 5);
    ASSERT_EQ(tk::resultName(host.run()), "RESULT_OK");

    // The story, with the flags 1+2, +4 first, +8 last.
    // One read brings all of a small file.
    std::string want = "open alloc(65536) rewind read(65536)";
    if (c.paletteCount) want += " palette(" + std::to_string(c.paletteCount) + ")";
    want += " alloc(" + std::to_string(c.rowBytes) + ")";
    for (size_t r = 0; r < c.rows.size(); ++r)
        want += " deliver(" + std::to_string(3 + (r == 0 ? 4 : 0) + (r + 1 == c.rows.size() ? 8 : 0)) + ")";
    want += " free(read) free(strip) close";
    EXPECT_EQ(story(kernel(), host), want);
    expectTags(kernel());
    expectOpenArgs(kernel());

    const int64_t stripBlock = kernel().calls(Op::Alloc).at(1).result;
    ASSERT_EQ(host.deliveries.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
        const loadh::Delivery& d = host.deliveries[r];
        EXPECT_EQ(d.valueA, loadh::kValueA);
        EXPECT_EQ(d.valueB, loadh::kValueB);
        EXPECT_EQ(d.bitmap, &host.bitmap);
        EXPECT_EQ(tk::addressOf(d.strip), stripBlock);
        EXPECT_EQ(d.firstRow, static_cast<int32_t>(r));
        EXPECT_EQ(d.rowCount, 1);
        // Both orders are in the bitmap before the first strip.
        EXPECT_EQ(d.rowOrder, 1);
        EXPECT_EQ(d.colorOrder, c.colorOrder);
        // The whole strip: the kernel's blocks arrive dirty, and whatever
        // the decoder does not write must still reach the host as 0.
        EXPECT_EQ(d.row, hex(c.rows[r])) << "row " << r;
    }

    const std::vector<PaletteEntry>* palette = kernel().bitmapPalette(&host.bitmap);
    if (c.paletteCount) {
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(palette->size(), static_cast<size_t>(c.paletteCount));
        const bool bitmap = c.file[1] == '1' || c.file[1] == '4';
        for (int i = 0; i < c.paletteCount; ++i) {
            const int level = bitmap ? 255 * i : (255 * i + c.top / 2) / c.top;
            const PaletteEntry& e = (*palette)[static_cast<size_t>(i)];
            EXPECT_TRUE(e.c[0] == level && e.c[1] == level && e.c[2] == level && e.unused == 0) << "entry " << i;
        }
    } else {
        EXPECT_EQ(palette, nullptr);
        EXPECT_EQ(kernel().count(Op::SetPalette), 0);
    }

    EXPECT_EQ(host.bitmap.rowOrder, 1);
    EXPECT_EQ(host.bitmap.colorOrder, c.colorOrder);
    if (c.top > 255) {
        EXPECT_EQ(host.bitmap.grayLowBit, 0);
        EXPECT_EQ(host.bitmap.grayHighBit, 15);
        EXPECT_EQ(host.bitmap.grayMinValue, 0);
        EXPECT_EQ(host.bitmap.grayMaxValue, c.top);
    } else {
        EXPECT_TRUE(host.grayWindowUntouched());
    }
    EXPECT_EQ(host.strayBitmapBytes(), std::vector<size_t>{});
    EXPECT_TRUE(host.requestUntouched());
    EXPECT_TRUE(host.optionsUntouched()) << "the page number is only read";
}

INSTANTIATE_TEST_SUITE_P(Loads, FltLoadTest, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures: for every row the result, the story (what was released, in
// which order) and whether the bitmap may have been written.

struct FailCase {
    const char* name;
    std::string file; // empty: no such file
    int32_t result;
    const char* story;
    bool bitmapWritten = false;
    int failAlloc = 0;         // fail this allocation (1: the read block, 2: the strip)
    bool failOpen = false;
    uint32_t allocLimit = 0;   // 0: the kernel's default
    int failOnStrip = -1;      // the callback fails on this strip
    int32_t failWith = -100;
    int failSeek = 0;          // the rewind answers seekAnswer
    int64_t seekAnswer = -1;
};

const char* const kP2Example = "P2 3 2 15\n1 2 3\n4 5 20\n";

const FailCase kFailures[] = {
    {"no_such_file", "", RESULT_OPEN_FAILED, "open=fail"},
    {"open_fails", kP2Example, RESULT_OPEN_FAILED, "open=fail", false, 0, true},
    {"header_syntax", "P2 3 x 15\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"header_read_failed", "P", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) read(65536) free(read) close"},
    {"not_pnm", "GIF89a", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    // A header cut short, and numbers too large for it.
    {"header_magic_only", "P5", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) read(65536) free(read) close"},
    {"header_width_only", "P5\n16", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) read(65536) free(read) close"},
    {"header_no_maxval", "P2 3 2\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) read(65536) free(read) close"},
    {"header_no_height", "P1 3 ", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) read(65536) free(read) close"},
    {"negative_width", "P5 4294967295 1 255\n\x01", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"width_int32_min", "P2 2147483648 1 255\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"width_99999999999", "P5 99999999999 2 255\n\x01\x02", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"height_4294967296", "P5 1 4294967296 255\n\x01", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"maxval_65536", "P5 1 1 65536\n\x01\x02", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"maxval_99999", "P2 1 1 99999\n1\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"maxval_4294967295", "P6 1 1 4294967295\n\x01\x02\x03", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    // Seeks that fail: nothing is read on, nothing delivered.
    {"rewind_fails", kP2Example, RESULT_BAD_FORMAT, "open alloc(65536) rewind=-1 free(read) close", false, 0, false,
     0, -1, -100, 1},
    {"rewind_answers_elsewhere", kP2Example, RESULT_BAD_FORMAT, "open alloc(65536) rewind=3 free(read) close", false,
     0, false, 0, -1, -100, 1, 3},
    // Row geometry that wraps: refused before anything is written or allocated.
    {"p6_16bit_width_wraps", "P6 89478486 1 65535\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"p3_width_wraps", "P3 178956971 1 255\n1 2 3\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"p2_16bit_width_wraps_to_0", "P2 268435456 1 65535\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    {"p4_width_int32_max", "P4 2147483647 1\n", RESULT_BAD_FORMAT, "open alloc(65536) rewind read(65536) free(read) close"},
    // Wide but not wrapped: it fits, and only the allocation fails.
    {"p4_wide_fits_no_memory", "P4 2147483640 1\n", RESULT_NO_MEMORY,
     "open alloc(65536) rewind read(65536) palette(2) alloc(268435456)=null free(read) close", true, 0, false,
     1u << 20},
    // The read block first, before the header is read; the strip after it.
    {"read_block_alloc_fails", kP2Example, RESULT_NO_MEMORY, "open alloc(65536)=null close", false, 1},
    {"strip_alloc_fails", kP2Example, RESULT_NO_MEMORY,
     "open alloc(65536) rewind read(65536) palette(16) alloc(4)=null free(read) close", true, 2},
    // A raster cut short: the read that finds the end, then the release.
    {"first_row_truncated", "P2 3 2 15\n1 2", RESULT_BAD_FORMAT,
     "open alloc(65536) rewind read(65536) palette(16) alloc(4) read(65536) free(read) free(strip) close", true},
    {"fourth_row_truncated", "P5 2 5 255\n\x01\x02\x03\x04\x05\x06\x07", RESULT_BAD_FORMAT,
     "open alloc(65536) rewind read(65536) palette(256) alloc(4) deliver(7) deliver(3) deliver(3) read(65536) "
     "free(read) free(strip) close",
     true},
    {"bad_byte_in_raster", "P3 1 2 255\n1 2 3\n4 x 6\n", RESULT_BAD_FORMAT,
     "open alloc(65536) rewind read(65536) alloc(4) deliver(7) free(read) free(strip) close", true},
    {"callback_fails_second_strip", "P5 1 3 255\nabc", -100,
     "open alloc(65536) rewind read(65536) palette(256) alloc(4) deliver(7) deliver(3) free(read) free(strip) close",
     true, 0, false, 0, 1},
    {"callback_returns_0", "P5 1 3 255\nabc", 0,
     "open alloc(65536) rewind read(65536) palette(256) alloc(4) deliver(7) free(read) free(strip) close", true, 0,
     false, 0, 0, 0},
    {"callback_value_passes_through", "P5 1 1 255\na", RESULT_READ_FAILED,
     "open alloc(65536) rewind read(65536) palette(256) alloc(4) deliver(15) free(read) free(strip) close", true, 0,
     false, 0, 0, RESULT_READ_FAILED},
};

std::ostream& operator<<(std::ostream& os, const FailCase& c) { return os << c.name; }

class FltLoadFailTest : public tk::KernelTestWithParam<FailCase> {};

TEST_P(FltLoadFailTest, ReleasesInOrder) {
    const FailCase& c = GetParam();
    if (!c.file.empty()) kernel().addFile(kName, tk::bytesOf(c.file));
    if (c.failAlloc) kernel().fail(Op::Alloc, c.failAlloc, 0);
    if (c.failOpen) kernel().fail(Op::Open, 1, -1);
    if (c.allocLimit) kernel().allocLimit(c.allocLimit);
    if (c.failSeek) kernel().fail(Op::Seek, c.failSeek, c.seekAnswer);
    loadh::LoadHost host(kName, 4);
    host.failOnStrip = c.failOnStrip;
    host.failWith = c.failWith;
    EXPECT_EQ(tk::resultName(host.run()), tk::resultName(c.result));
    EXPECT_EQ(story(kernel(), host), c.story);
    expectTags(kernel());
    expectOpenArgs(kernel());
    if (!c.bitmapWritten) {
        EXPECT_TRUE(host.bitmapUntouched());
        EXPECT_EQ(kernel().count(Op::SetPalette), 0);
    }
    EXPECT_EQ(host.strayBitmapBytes(), std::vector<size_t>{});
    EXPECT_TRUE(host.requestUntouched());
    EXPECT_TRUE(host.optionsUntouched());
    // Nothing is decoded after a strip the host refused.
    if (c.failOnStrip >= 0) {
        const size_t after = host.deliveries.back().logSize;
        for (size_t i = after; i < kernel().log().size(); ++i) EXPECT_NE(kernel().log()[i].op, Op::Read);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, FltLoadFailTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FltLoadNoName, TouchesNothing) {
    tk::Scope scope;
    loadh::LoadHost host(kName, 4);
    host.request.fileName = nullptr;
    EXPECT_EQ(host.run(), RESULT_NO_FILE_NAME);
    // Only the header record was cleared.
    ASSERT_EQ(scope.kernel.log().size(), 1u);
    EXPECT_EQ(scope.kernel.log()[0].op, Op::Fill);
    EXPECT_TRUE(host.bitmapUntouched());
    EXPECT_TRUE(host.optionsUntouched());
}

// A raw graymap of 65536 x 65536: its image size wraps to 0, but its rows
// are 65536 bytes and fit, so it loads row by row until its raster ends.
TEST(FltLoadLarge, Square65536GraymapLoadsItsRows) {
    tk::Scope scope;
    std::string file = "P5 65536 65536 255\n";
    const size_t header = file.size();
    file.resize(header + 2 * 65536);
    for (size_t i = 0; i < 2 * 65536; ++i) file[header + i] = static_cast<char>(i % 251);
    scope.kernel.addFile(kName, tk::bytesOf(file));
    loadh::LoadHost host(kName, 65536);
    EXPECT_EQ(host.run(), RESULT_BAD_FORMAT);
    EXPECT_EQ(story(scope.kernel, host), "open alloc(65536) rewind read(65536) palette(256) alloc(65536) read(65536) "
                                         "deliver(7) read(65536) deliver(3) read(65536) free(read) free(strip) close");
    ASSERT_EQ(host.deliveries.size(), 2u);
    for (size_t r = 0; r < 2; ++r)
        for (size_t i = 0; i < 65536; i += 4099)
            ASSERT_EQ(host.deliveries[r].row[i], static_cast<uint8_t>((r * 65536 + i) % 251)) << r << " " << i;
    EXPECT_EQ(scope.kernel.problems(), "");
}

// ---------------------------------------------------------------------------
// The read pattern: files of 0, 1, 65,535, 65,536 and 65,537 bytes, and a
// header longer than a block. Every read asks for the block, each where the
// last ended, no more than the file needs (one more when the load must see
// the end), and nothing is seeked but the rewind.

// A P5 file of exactly `size` bytes (at least 16) whose one row ends with
// the file, or whose header asks for `cut` bytes more.
std::string p5OfSize(size_t size, size_t cut = 0) {
    std::string header;
    for (size_t width = size; header.empty(); --width) {
        const std::string text = "P5 " + std::to_string(width + cut) + " 1 255\n";
        if (text.size() + width == size) header = text;
    }
    std::string file = header;
    while (file.size() < size) file += static_cast<char>(file.size() * 7 % 256);
    return file;
}

TEST(FltLoadReads, BlockPattern) {
    struct Row {
        const char* name;
        std::string file;
        int32_t result;
        int reads;
    } rows[] = {
        {"empty", "", RESULT_BAD_FORMAT, 1},
        {"one_byte", "P", RESULT_BAD_FORMAT, 2},
        {"16x16_p5", "P5\n16 16\n255\n" + std::string(256, 'B'), RESULT_OK, 1},
        {"65535_bytes", p5OfSize(65535), RESULT_OK, 1},
        {"65535_bytes_cut", p5OfSize(65535, 1), RESULT_BAD_FORMAT, 2},
        {"65536_bytes", p5OfSize(65536), RESULT_OK, 1},
        {"65536_bytes_cut", p5OfSize(65536, 1), RESULT_BAD_FORMAT, 2},
        {"65537_bytes", p5OfSize(65537), RESULT_OK, 2},
        {"65537_bytes_cut", p5OfSize(65537, 5), RESULT_BAD_FORMAT, 3},
        {"200003_bytes", p5OfSize(200003), RESULT_OK, 4},
        {"header_of_70000_bytes", "P2 #" + std::string(70000, 'c') + "\n3 1 9\n1 2 3\n", RESULT_OK, 2},
        {"header_of_131072_bytes", "P2 #" + std::string(131072 - 11, 'c') + "\n3 1 9\n1 2 3\n", RESULT_OK, 3},
    };
    for (const Row& r : rows) {
        tk::Scope scope;
        scope.kernel.addFile(kName, tk::bytesOf(r.file));
        loadh::LoadHost host(kName, 16);
        EXPECT_EQ(tk::resultName(host.run()), tk::resultName(r.result)) << r.name;
        const std::vector<tk::Call> reads = scope.kernel.calls(Op::Read);
        EXPECT_EQ(static_cast<int>(reads.size()), r.reads) << r.name;
        EXPECT_LE(reads.size(), (r.file.size() + FILE_BLOCK_BYTES - 1) / FILE_BLOCK_BYTES + 1) << r.name;
        int64_t bytes = 0;
        for (const tk::Call& c : reads) {
            EXPECT_EQ(c.args[2], FILE_BLOCK_BYTES) << r.name;
            bytes += c.result > 0 ? c.result : 0;
        }
        EXPECT_LE(bytes, static_cast<int64_t>(r.file.size())) << r.name << ": no byte twice";
        ASSERT_EQ(scope.kernel.count(Op::Seek), 1) << r.name;
        EXPECT_LT(indexOfOp(scope.kernel, Op::Seek), indexOfOp(scope.kernel, Op::Read)) << r.name;
        EXPECT_EQ(scope.kernel.count(Op::Write), 0);
        EXPECT_EQ(scope.kernel.problems(), "") << r.name;
    }
}

// A kernel whose reads come short (a pipe, say) loads the same rows: a
// short read is not the end of the file.
TEST(FltLoadReads, ShortReadsLoadTheSameRows) {
    const std::string files[] = {p5OfSize(200003), kP2Example, "P1 10 2\n1 0 1 0 0 0 0 0 1 1\n0101111100",
                                 "P3 2 2 255\n1 2 3 4\n5 6 7 8 9\n10 11 12\n"};
    for (const std::string& file : files) {
        std::vector<tk::Bytes> clean;
        {
            tk::Scope scope;
            scope.kernel.addFile(kName, tk::bytesOf(file));
            loadh::LoadHost host(kName, 16);
            ASSERT_EQ(host.run(), RESULT_OK);
            for (const loadh::Delivery& d : host.deliveries) clean.push_back(d.row);
        }
        for (uint32_t chunk : {1u, 7u, 1000u}) {
            tk::Scope scope;
            scope.kernel.addFile(kName, tk::bytesOf(file));
            scope.kernel.readChunk(chunk);
            loadh::LoadHost host(kName, 16);
            ASSERT_EQ(host.run(), RESULT_OK) << file.substr(0, 8) << " chunk " << chunk;
            ASSERT_EQ(host.deliveries.size(), clean.size());
            for (size_t r = 0; r < clean.size(); ++r) EXPECT_EQ(host.deliveries[r].row, clean[r]) << r;
        }
    }
}

// ---------------------------------------------------------------------------
// The sweep: each kernel call of a load fails in turn, on files of several
// blocks of every variant. Whatever fails, the result is one of the load's
// codes, every block is freed once, the file is closed, the releases come
// in their order, and the strips delivered are a prefix of the clean load's
// rows: all of them when the fault is a short read, which is not the end.
// A failed rewind, or a read that fails in the header, delivers nothing.

struct SweepFault {
    Op op;
    int64_t result;
};

std::string numbers(const char* header, size_t count, size_t modulo) {
    std::string s = header;
    for (size_t i = 0; i < count; ++i) s += std::to_string(i * 37 % modulo) + (i % 17 ? " " : "\n");
    return s;
}

TEST(FltLoadSweep, EveryCallFailing) {
    std::string p1 = "P1 1000 150\n", p4 = "P4 1000 1200\n", p6 = "P6 700 100 255\n";
    for (size_t i = 0; i < 150000; ++i) p1 += i % 3 ? "1" : "0 ";
    for (size_t i = 0; i < 125 * 1200; ++i) p4 += static_cast<char>(i * 13);
    for (size_t i = 0; i < 3 * 700 * 100; ++i) p6 += static_cast<char>(i * 5);
    const std::string files[] = {p1, numbers("P2 1000 40 255\n", 40000, 256), numbers("P3 500 30 65535\n", 45000, 65536), p4,
                                 p5OfSize(200003), p6,
                                 "P5 400 500 255\n" + std::string(200000, '\x07')};
    const SweepFault faults[] = {{Op::Open, -1}, {Op::Alloc, 0}, {Op::Read, 0}, {Op::Read, -1},
                                 {Op::Read, 1},  {Op::Seek, -1}, {Op::Seek, 5}};
    for (const std::string& file : files) {
        int counts[static_cast<int>(Op::Count)] = {};
        std::vector<tk::Bytes> clean;
        {
            tk::Scope scope;
            scope.kernel.addFile(kName, tk::bytesOf(file));
            loadh::LoadHost host(kName, 1u << 20);
            ASSERT_EQ(host.run(), RESULT_OK) << file.substr(0, 8);
            for (const loadh::Delivery& d : host.deliveries) clean.push_back(d.row);
            for (int op = 0; op < static_cast<int>(Op::Count); ++op) counts[op] = scope.kernel.count(static_cast<Op>(op));
        }
        ASSERT_GE(counts[static_cast<int>(Op::Read)], 3) << file.substr(0, 8);
        for (const SweepFault& f : faults) {
            for (int n = 1; n <= counts[static_cast<int>(f.op)]; ++n) {
                tk::Scope scope;
                scope.kernel.addFile(kName, tk::bytesOf(file));
                scope.kernel.fail(f.op, n, f.result);
                loadh::LoadHost host(kName, 1u << 20);
                const int32_t result = host.run();
                const std::string where = file.substr(0, 8) + " " + tk::opName(f.op) + " #" + std::to_string(n) +
                                          " -> " + std::to_string(f.result);
                EXPECT_TRUE(result == RESULT_OK || result == RESULT_BAD_FORMAT || result == RESULT_NO_MEMORY ||
                            result == RESULT_OPEN_FAILED)
                    << where << ": " << tk::resultName(result);
                EXPECT_EQ(scope.kernel.problems(), "") << where;
                const size_t delivered = host.deliveries.size();
                // The rows delivered: a prefix of the clean ones, all of
                // them after a short read.
                ASSERT_LE(delivered, clean.size()) << where;
                for (size_t r = 0; r < delivered; ++r) ASSERT_EQ(host.deliveries[r].row, clean[r]) << where << " row " << r;
                const bool shortRead = f.op == Op::Read && f.result > 0;
                EXPECT_EQ(result == RESULT_OK, shortRead) << where;
                if (shortRead) EXPECT_EQ(delivered, clean.size()) << where;
                if (f.op == Op::Seek || (f.op == Op::Read && !shortRead && n == 1)) EXPECT_EQ(delivered, 0u) << where;
                if (f.op == Op::Read && !shortRead) {
                    EXPECT_EQ(tk::resultName(result), "RESULT_BAD_FORMAT") << where;
                    EXPECT_EQ(scope.kernel.count(Op::Read), n) << where << ": nothing read after the end";
                }
                for (size_t r = 0; r < delivered; ++r) {
                    const loadh::Delivery& d = host.deliveries[r];
                    EXPECT_EQ(d.firstRow, static_cast<int32_t>(r)) << where;
                    EXPECT_EQ((d.flags & STRIP_FIRST) != 0, r == 0) << where;
                    if (r + 1 < delivered || result != RESULT_OK) EXPECT_EQ(d.flags & STRIP_LAST, 0) << where;
                }
                const std::string s = story(scope.kernel, host);
                int allocated = 0;
                for (const tk::Call& c : scope.kernel.calls(Op::Alloc)) allocated += c.result != 0;
                const char* const tails[] = {"close", "free(read) close", "free(read) free(strip) close"};
                if (s != "open=fail") {
                    const std::string tail = tails[allocated];
                    EXPECT_EQ(s.substr(s.size() - std::min(s.size(), tail.size())), tail) << where << ": " << s;
                }
                EXPECT_EQ(host.strayBitmapBytes(), std::vector<size_t>{}) << where;
                EXPECT_TRUE(host.requestUntouched()) << where;
            }
        }
    }
}

} // namespace
