// fltSave through the recording host and the fault-injecting kernel: whole
// files byte for byte, every failure with what was called, closed and freed
// and in which order, a sweep that fails every kernel call in turn, the
// inversion switch, the row indexes, the flags, and the host's records left
// alone outside the named fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/kernelTest.h"
#include "tests/support/saveHarness.h"

namespace {

using savehost::Host;
using savehost::Save;
using tk::Op;

// Tells a file that was never created ("<no file>") from one that was created and left empty ("").
// The failure table needs both: a failed open gives the first, a failed rewind before the header
// write gives the second.
std::string fileText(tk::TestKernel& k) {
    if (!k.hasFile(savehost::kFileName)) return "<no file>";
    const tk::Bytes& b = k.file(savehost::kFileName);
    return std::string(b.begin(), b.end());
}

// Takes ints so that values above 127 can be listed without a narrowing error. Appending one char
// at a time keeps zero bytes, which a string built from a C literal would end at.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Index of the first call of op in the log at or after `from`; -1 if none.
long indexOf(const tk::TestKernel& k, Op op, size_t from = 0) {
    for (size_t i = from; i < k.log().size(); ++i)
        if (k.log()[i].op == op) return static_cast<long>(i);
    return -1;
}

// The bracket, whatever the outcome: saveEnd exactly once whenever saveBegin
// was called; the line buffer and the write block allocated before
// saveBegin, each freed once (the write block first) and after saveEnd; the
// file opened after saveBegin and closed before saveEnd.
void expectBracket(const Save& s, const tk::TestKernel& k) {
    const Host& h = s.host;
    EXPECT_EQ(h.endCount, h.beginCount);
    EXPECT_LE(h.beginCount, 1);
    const long alloc = indexOf(k, Op::Alloc), release = indexOf(k, Op::Free), open = indexOf(k, Op::Open),
               close = indexOf(k, Op::Close);
    std::vector<int64_t> blocks;
    for (const tk::Call& c : k.calls(Op::Alloc))
        if (c.result) blocks.push_back(c.result);
    const std::vector<tk::Call> frees = k.calls(Op::Free);
    ASSERT_EQ(frees.size(), blocks.size());
    for (size_t i = 0; i < frees.size(); ++i) EXPECT_EQ(frees[i].args[0], blocks[blocks.size() - 1 - i]);
    if (h.beginCount == 0) {
        EXPECT_EQ(open, -1) << "no file without saveBegin";
        return;
    }
    EXPECT_EQ(k.count(Op::Alloc), 2);
    EXPECT_LT(indexOf(k, Op::Alloc, static_cast<size_t>(alloc) + 1), static_cast<long>(h.beginAt));
    EXPECT_GE(release, static_cast<long>(h.endAt)) << "the buffers are freed after saveEnd";
    if (open >= 0) {
        EXPECT_GE(open, static_cast<long>(h.beginAt));
        const bool opened = k.log()[open].result != FLT_NO_HANDLE;
        EXPECT_EQ(close >= 0, opened) << "closed exactly when it opened";
        if (opened) EXPECT_LT(close, static_cast<long>(h.endAt)) << "the file is closed before saveEnd";
    }
}

// ---------------------------------------------------------------------------
// Whole files.

struct FileCase {
    // The table has no height: the test takes it from the number of image rows, so an empty image
    // is a file of height 0. The expected text is the whole file, header and raster.
    const char* name;
    int32_t format, bits, width;
    std::vector<tk::Bytes> image; // top row first
    std::vector<PaletteEntry> palette;
    std::string file;
    // Cases that leave this out are saved with row order 1, which asks for rows 0, 1, 2 and so on.
    int32_t rowOrder = 1;
};

// GoogleTest prints a parameter through this operator. Without it a failing case would be shown as
// a dump of the struct's bytes instead of its name.
std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.name; }

// A palette with entries but no intensity above 0, so that a header maxval of 000 is tested apart
// from the case of an empty palette.
std::vector<PaletteEntry> black(int n) { return std::vector<PaletteEntry>(static_cast<size_t>(n), {{0, 0, 0}, 0}); }

const FileCase kFileCases[] = {
    {"p1_3x2", FMT_PBM_ASCII, 1, 3, {{0xA0}, {0x40}}, {}, "P1\n# Quorvantix\n3 2\n010\n101\n"},
    {"p1_9x1_crosses_byte", FMT_PBM_ASCII, 1, 9, {{0x55, 0x80}}, {}, "P1\n# Quorvantix\n9 1\n101010100\n"},
    {"p4_10x2", FMT_PBM_RAW, 1, 10, {{0xFF, 0x40}, {0x00, 0x01}}, {}, "P4\n# Quorvantix\n10 2\n" + B({0, 0xBF, 0xFF, 0xFE})},
    {"p2_3x2_ramp", FMT_PGM_ASCII, 8, 3, {{0, 7, 255}, {1, 20, 3}}, savehost::grayRamp(255),
     "P2\n# Quorvantix\n3 2\n255\n0 7 255\n1 20 3\n"},
    // All black is black under maxval 255: readers refuse maxval 0.
    {"p2_black_palette_255", FMT_PGM_ASCII, 8, 2, {{0, 0}}, black(4), "P2\n# Quorvantix\n2 1\n255\n0 0\n"},
    // An index past the palette is written as the maxval.
    {"p5_maxval_from_palette_only", FMT_PGM_RAW, 8, 2, {{1, 15}, {200, 0}}, savehost::grayRamp(15),
     "P5\n# Quorvantix\n2 2\n015\n" + B({1, 15, 15, 0})},
    // Pixmaps say 255 whatever their samples: their bytes are 0..255
    // intensities.
    {"p3_2x2_dark", FMT_PPM_ASCII, 24, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 99}}, {},
     "P3\n# Quorvantix\n2 2\n255\n1 2 3 4 5 6\n7 8 9 10 11 99\n"},
    {"p3_all_zero", FMT_PPM_ASCII, 24, 1, {{0, 0, 0}, {0, 0, 0}}, {}, "P3\n# Quorvantix\n1 2\n255\n0 0 0\n0 0 0\n"},
    {"p6_2x1_with_255", FMT_PPM_RAW, 24, 2, {{10, 20, 30, 40, 50, 255}}, {},
     "P6\n# Quorvantix\n2 1\n255\n" + B({10, 20, 30, 40, 50, 255})},
    {"p6_all_zero", FMT_PPM_RAW, 24, 1, {{0, 0, 0}}, {}, "P6\n# Quorvantix\n1 1\n255\n" + B({0, 0, 0})},
    {"p6_bottom_up_top_row_first", FMT_PPM_RAW, 24, 1, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {},
     "P6\n# Quorvantix\n1 3\n255\n" + B({1, 1, 1, 2, 2, 2, 3, 3, 3}), ROW_ORDER_BOTTOM_UP},
    {"p3_height_0_header_only", FMT_PPM_ASCII, 24, 5, {}, {}, "P3\n# Quorvantix\n5 0\n255\n"},
    {"p5_width_0", FMT_PGM_RAW, 8, 0, {{}, {}}, {}, "P5\n# Quorvantix\n0 2\n255\n"},
    {"p1_width_0", FMT_PBM_ASCII, 1, 0, {{}}, {}, "P1\n# Quorvantix\n0 1\n"},
};

class SavedFiles : public tk::KernelTestWithParam<FileCase> {};

// Each image row is one strip, so the number of fetches must equal the number of rows, even for
// rows of width 0. Comparing result names instead of numbers makes a mismatch readable.
TEST_P(SavedFiles, ByteExact) {
    const FileCase& c = GetParam();
    Save save(c.format, c.bits, c.width, static_cast<int32_t>(c.image.size()), c.rowOrder);
    save.setPalette(c.palette);
    save.setImage(c.image);
    EXPECT_EQ(tk::resultName(save.run()), "RESULT_OK");
    EXPECT_EQ(fileText(kernel()), c.file);
    EXPECT_EQ(save.host.fetches.size(), c.image.size());
    EXPECT_FALSE(save.host.badRowIndex);
    expectBracket(save, kernel());
}

// The case names become part of the test names, so a new case needs a name that is unique in its
// table and made of letters, digits and underscores; GoogleTest refuses others.
INSTANTIATE_TEST_SUITE_P(Table, SavedFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures.

struct FailCase {
    // One save that ends at a known point. The fields after result say how far it got: whether the
    // callbacks ran, how many strips were asked for (a fetch that failed is counted), and what the
    // file holds at that moment.
    const char* name;
    int32_t format, bits, width, height;
    // Runs after the test has set its standard image and just before the save, so it may replace
    // the image, change the request or the host, or plant a kernel failure.
    std::function<void(Save&, tk::TestKernel&)> arrange;
    int32_t result;
    bool callbacks; // saveBegin (and so saveEnd) called
    int fetches;
    std::string file; // "<no file>" when it was never opened
};

std::ostream& operator<<(std::ostream& os, const FailCase& c) { return os << c.name; }

// For cases whose format, depth and size alone decide the outcome, and for the plain success at
// the end of the table.
void nothing(Save&, tk::TestKernel&) {}

const std::string kP5Header = "P5\n# Quorvantix\n2 2\n255\n";

const FailCase kFailCases[] = {
    {"null_name", FMT_PGM_RAW, 8, 2, 2, [](Save& s, tk::TestKernel&) { s.request.fileName = nullptr; },
     RESULT_NO_FILE_NAME, false, 0, "<no file>"},
    {"bits_24_for_pgm", FMT_PGM_RAW, 24, 2, 2, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"format_101", 101, 1, 2, 2, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"format_108", 108, 24, 2, 2, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"palette_read_fails", FMT_PGM_ASCII, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::GetPalette, 1, -3); },
     -3, false, 0, "<no file>"},
    // Widths whose 32-bit sizes wrap, so that a row would be read or built
    // past its buffer: refused before anything is called or allocated.
    {"p6_stride_wraps", FMT_PPM_RAW, 24, 178956971, 2, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"p3_line_buffer_wraps", FMT_PPM_ASCII, 24, 1431655766, 1, nothing, RESULT_BITS_UNSUPPORTED, false, 0,
     "<no file>"},
    {"p2_line_buffer_negative", FMT_PGM_ASCII, 8, 0x40000000, 1, nothing, RESULT_BITS_UNSUPPORTED, false, 0,
     "<no file>"},
    {"p1_stride_wraps", FMT_PBM_ASCII, 1, -1, 1, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"p4_negative_width", FMT_PBM_RAW, 1, -20, 1, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"p5_width_max", FMT_PGM_RAW, 8, INT32_MAX, 1, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    // A negative height is refused as a negative width is.
    {"p6_negative_height", FMT_PPM_RAW, 24, 5, -2, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"p1_height_int32_min", FMT_PBM_ASCII, 1, 2, INT32_MIN, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"p2_height_minus_1", FMT_PGM_ASCII, 8, 2, -1, nothing, RESULT_BITS_UNSUPPORTED, false, 0, "<no file>"},
    {"line_buffer_not_allocated", FMT_PGM_RAW, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::Alloc, 1, 0); },
     RESULT_NO_MEMORY, false, 0, "<no file>"},
    {"write_block_not_allocated", FMT_PGM_RAW, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::Alloc, 2, 0); },
     RESULT_NO_MEMORY, false, 0, "<no file>"},
    {"save_begin_returns_0", FMT_PGM_RAW, 8, 2, 2, [](Save& s, tk::TestKernel&) { s.host.beginResult = 0; }, 0, true,
     0, "<no file>"},
    {"save_begin_returns_own_code", FMT_PPM_RAW, 24, 2, 2, [](Save& s, tk::TestKernel&) { s.host.beginResult = 1234; },
     1234, true, 0, "<no file>"},
    {"open_fails", FMT_PGM_RAW, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::Open, 1, -1); },
     RESULT_OPEN_FAILED, true, 0, "<no file>"},
    {"header_write_short", FMT_PGM_RAW, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::Write, 1, 20); },
     RESULT_NO_MEMORY, true, 0, kP5Header.substr(0, 20)},
    {"header_rewind_fails", FMT_PGM_RAW, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::Seek, 1, -1); },
     RESULT_NO_MEMORY, true, 0, ""},
    {"fetch_fails_on_second_strip", FMT_PGM_RAW, 8, 2, 2,
     [](Save& s, tk::TestKernel&) {
         s.host.failFetchAt = 2;
         s.host.fetchFailure = 42;
     },
     42, true, 2, kP5Header + B({1, 2})},
    {"fetch_fails_with_ok_looking_zero", FMT_PGM_RAW, 8, 2, 2,
     [](Save& s, tk::TestKernel&) {
         s.host.failFetchAt = 1;
         s.host.fetchFailure = 0;
     },
     0, true, 1, kP5Header},
    // What was encoded goes out when a callback stops the save; the
    // callback's result stands when that write falls short.
    {"fetch_fails_then_write_short", FMT_PGM_RAW, 8, 2, 2,
     [](Save& s, tk::TestKernel& k) {
         s.host.failFetchAt = 2;
         s.host.fetchFailure = 42;
         k.fail(Op::Write, 2, 1);
     },
     42, true, 2, kP5Header + B({1})},
    // The raster of these small images is one write, the second of the file.
    {"p5_raster_write_short", FMT_PGM_RAW, 8, 2, 2, [](Save&, tk::TestKernel& k) { k.fail(Op::Write, 2, 3); },
     RESULT_WRITE_FAILED, true, 2, kP5Header + B({1, 2, 3})},
    {"p2_raster_write_fails", FMT_PGM_ASCII, 8, 2, 2,
     [](Save& s, tk::TestKernel& k) {
         s.setImage({{10, 20}, {30, 40}});
         k.fail(Op::Write, 2, 0);
     },
     RESULT_WRITE_FAILED, true, 2, "P2\n# Quorvantix\n2 2\n255\n"},
    {"p2_raster_write_short", FMT_PGM_ASCII, 8, 2, 2,
     [](Save& s, tk::TestKernel& k) {
         s.setImage({{10, 20}, {30, 40}});
         k.fail(Op::Write, 2, 4);
     },
     RESULT_WRITE_FAILED, true, 2, "P2\n# Quorvantix\n2 2\n255\n10 2"},
    {"p6_short_in_second_row_says_255", FMT_PPM_RAW, 24, 1, 2,
     [](Save&, tk::TestKernel& k) { k.fail(Op::Write, 2, 3); }, RESULT_WRITE_FAILED, true, 2,
     "P6\n# Quorvantix\n1 2\n255\n" + B({1, 2, 3})},
    {"p3_raster_write_short", FMT_PPM_ASCII, 24, 1, 1, [](Save&, tk::TestKernel& k) { k.fail(Op::Write, 2, 1); },
     RESULT_WRITE_FAILED, true, 1, "P3\n# Quorvantix\n1 1\n255\n1"},
    {"success", FMT_PGM_RAW, 8, 2, 2, nothing, RESULT_OK, true, 2, kP5Header + B({1, 2, 3, 4})},
};

class SaveFailures : public tk::KernelTestWithParam<FailCase> {};

TEST_P(SaveFailures, ResultAndCleanup) {
    const FailCase& c = GetParam();
    Save save(c.format, c.bits, c.width, c.height);
    save.setImage(c.bits == 24 ? std::vector<tk::Bytes>{{1, 2, 3}, {4, 5, 6}} : std::vector<tk::Bytes>{{1, 2}, {3, 4}});
    if (c.bits == 8) save.setPalette(savehost::grayRamp(255)); // the rows as they are
    c.arrange(save, kernel());
    EXPECT_EQ(tk::resultName(save.run()), tk::resultName(c.result));
    EXPECT_EQ(save.host.beginCount, c.callbacks ? 1 : 0);
    EXPECT_EQ(static_cast<int>(save.host.fetches.size()), c.fetches);
    EXPECT_EQ(fileText(kernel()), c.file);
    expectBracket(save, kernel());
    if (!c.callbacks) {
        // Refused before anything was allocated (the line buffer's own
        // failure aside), and nothing of the host's touched.
        EXPECT_LE(kernel().count(Op::Alloc), c.result == RESULT_NO_MEMORY ? 2 : 0);
        EXPECT_EQ(save.request.flags, 0x0F0F0001u);
    }
    EXPECT_EQ(savehost::requestBytesChanged(save.request), "");
    EXPECT_EQ(savehost::bitmapBytesChanged(save.bitmap), "");
}

INSTANTIATE_TEST_SUITE_P(Table, SaveFailures, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveNullName, CallsNothingButTheClear) {
    tk::Scope scope;
    Save save(FMT_PGM_RAW, 8, 2, 2);
    save.request.fileName = nullptr;
    ASSERT_EQ(save.run(), RESULT_NO_FILE_NAME);
    // The table above already checks the result for a null name. The exact length of the log adds
    // that not even the palette is read or the buffer allocated before the name is looked at.
    ASSERT_EQ(scope.kernel.log().size(), 1u);
    EXPECT_EQ(scope.kernel.log()[0].op, Op::Fill);
}

// Every kernel call that can fail, failed in turn, on saves that use each
// kind of write: the result is one the driver may give, and the bracket and
// the ledger hold.
TEST(SaveFaultSweep, EveryCallFailingInTurn) {
    struct Scenario {
        int32_t format, bits, width, height;
    } scenarios[] = {
        {FMT_PPM_ASCII, 24, 2, 2}, {FMT_PGM_ASCII, 8, 1, 2}, {FMT_PGM_RAW, 8, 3, 2}, {FMT_PBM_ASCII, 1, 9, 2},
        {FMT_PBM_RAW, 1, 9, 2},    {FMT_PPM_RAW, 24, 2, 3},
    };
    struct Failure {
        Op op;
        int64_t result;
    } failures[] = {{Op::Alloc, 0}, {Op::Open, -1}, {Op::Write, 0}, {Op::Write, -1}, {Op::Write, 1},
                    {Op::Seek, -1}, {Op::GetPalette, 0}};
    const std::vector<int32_t> allowed = {RESULT_NO_MEMORY, RESULT_WRITE_FAILED, RESULT_OPEN_FAILED, 0};
    for (const Scenario& sc : scenarios) {
        int clean[static_cast<int>(Op::Count)] = {};
        {
            tk::Scope scope;
            Save save(sc.format, sc.bits, sc.width, sc.height);
            save.setPalette(savehost::grayRamp(1));
            save.setImage({{200, 100, 0, 9, 9, 9}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
            ASSERT_EQ(save.run(), RESULT_OK);
            for (int op = 0; op < static_cast<int>(Op::Count); ++op) clean[op] = scope.kernel.count(static_cast<Op>(op));
        }
        for (const Failure& f : failures) {
            for (int nth = 1; nth <= clean[static_cast<int>(f.op)]; ++nth) {
                tk::Scope scope;
                Save save(sc.format, sc.bits, sc.width, sc.height);
                save.setPalette(savehost::grayRamp(1));
                save.setImage({{200, 100, 0, 9, 9, 9}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
                scope.kernel.fail(f.op, nth, f.result);
                const int32_t result = save.run();
                const std::string where = std::string(tk::opName(f.op)) + " #" + std::to_string(nth) + " -> " +
                                          std::to_string(f.result) + ", format " + std::to_string(sc.format);
                const bool ok = result == RESULT_OK;
                const bool known = std::find(allowed.begin(), allowed.end(), result) != allowed.end();
                // A 1-byte "short" write of a 1-byte request is no failure.
                EXPECT_TRUE(known || ok) << where << ": " << tk::resultName(result);
                expectBracket(save, scope.kernel);
                EXPECT_EQ(scope.kernel.problems(), "") << where;
                EXPECT_EQ(savehost::requestBytesChanged(save.request), "") << where;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The callbacks.

class SaveDriver : public tk::KernelTest {};

TEST_F(SaveDriver, CallbackArguments) {
    Save save(FMT_PPM_RAW, 24, 2, 2);
    save.host.changeFlags = true;
    // Differs from the flags the request starts with, so the checks can tell which value reached
    // which callback: saveBegin must see the old one, the fetches and saveEnd the new one.
    save.host.newFlags = 0x12345678;
    save.setImage({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    ASSERT_EQ(save.run(), RESULT_OK);
    const Host& h = save.host;
    // Compares addresses, not contents: the host must be given the caller's own bitmap and not a
    // copy of it.
    EXPECT_EQ(h.beginBitmap, &save.bitmap);
    EXPECT_EQ(h.beginBits, 24);
    EXPECT_EQ(h.beginRowsPerStrip, 1);
    EXPECT_EQ(h.beginFlags, 0x0F0F0001u);
    EXPECT_EQ(h.beginValueA, savehost::kValueA);
    EXPECT_EQ(h.beginValueB, savehost::kValueB);
    // Asserted, because with no fetches the loop below would pass without checking anything.
    ASSERT_EQ(h.fetches.size(), 2u);
    for (const savehost::FetchCall& f : h.fetches) {
        EXPECT_EQ(f.bitmap, &save.bitmap);
        EXPECT_EQ(f.context, savehost::kContext);
        // The row buffer and the block belong to the host. The driver has to hand back the same
        // pointers with every fetch and again to saveEnd.
        EXPECT_EQ(f.rowBuffer, h.rowBuffer);
        EXPECT_EQ(f.block, h.block.data());
        EXPECT_EQ(f.rowsPerStrip, 1);
        EXPECT_EQ(f.flags, 0x12345678u) << "saveBegin's flags reach every fetch";
        EXPECT_EQ(f.valueA, savehost::kValueA);
        EXPECT_EQ(f.valueB, savehost::kValueB);
    }
    EXPECT_EQ(h.endBitmap, &save.bitmap);
    EXPECT_EQ(h.endContext, savehost::kContext);
    EXPECT_EQ(h.endFlags, 0x12345678u);
    EXPECT_EQ(h.endRowBuffer, h.rowBuffer);
    EXPECT_EQ(h.endBlock, h.block.data());
    EXPECT_EQ(save.request.flags, 0x12345678u) << "saveBegin's flags, not saveEnd's";
    EXPECT_EQ(savehost::requestBytesChanged(save.request), "");
    EXPECT_EQ(savehost::bitmapBytesChanged(save.bitmap), "");
}

// The flags go back to the request before the result of saveBegin is acted on, and saveEnd gets
// them too. A copy made only on success would leave the old flags in the request.
TEST_F(SaveDriver, FlagsCopiedBackWhenSaveBeginFails) {
    Save save(FMT_PGM_RAW, 8, 2, 2);
    save.host.changeFlags = true;
    save.host.newFlags = 77;
    save.host.beginResult = -5;
    EXPECT_EQ(save.run(), -5);
    EXPECT_EQ(save.request.flags, 77u);
    EXPECT_EQ(save.host.endFlags, 77u);
    EXPECT_EQ(save.host.endCount, 1);
}

TEST_F(SaveDriver, KernelArguments) {
    Save save(FMT_PPM_ASCII, 24, 5, 1);
    ASSERT_EQ(save.run(), RESULT_OK);
    const std::vector<tk::Call> allocs = kernel().calls(Op::Alloc), frees = kernel().calls(Op::Free),
                                opens = kernel().calls(Op::Open);
    ASSERT_EQ(allocs.size(), 2u);
    EXPECT_EQ(allocs[0].args[1], 15) << "bytesPerRow";
    EXPECT_EQ(allocs[1].args[1], FILE_BLOCK_BYTES) << "the write block";
    for (const tk::Call& a : allocs) {
        EXPECT_EQ(a.args[0], 1);
        EXPECT_EQ(a.tag, u"fltSave.cpp");
        EXPECT_GT(a.args[2], 0) << "a line number";
    }
    ASSERT_EQ(frees.size(), 2u);
    for (const tk::Call& f : frees) EXPECT_EQ(f.tag, u"fltSave.cpp");
    EXPECT_EQ(frees[0].args[0], allocs[1].result) << "the write block first";
    EXPECT_EQ(frees[1].args[0], allocs[0].result);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].tag, savehost::kFileName);
    EXPECT_EQ(opens[0].args[0], 0x102);
    EXPECT_EQ(opens[0].args[1], 0x80);
    EXPECT_EQ(kernel().log()[0].op, Op::Fill) << "the header is cleared first";
}

// One save of three rows, with changes the host makes to the bitmap after the first fetch, and the
// row indexes the driver is then expected to ask for, in order.
struct OrderCase {
    int32_t rowOrder;
    int32_t rowOrderAfterFirst; // 0: unchanged
    int32_t heightAfterFirst;   // -1: unchanged
    std::vector<int32_t> indexes;
};

TEST_F(SaveDriver, RowIndexes) {
    // For bottom-up the index is height - 1 - strip, for any other row order value it is the strip
    // number. With the height changed from 3 to 10 after the first fetch, the strips ask for 3 - 1
    // - 0 = 2, 10 - 1 - 1 = 8 and 10 - 1 - 2 = 7. There are still three of them, because the count
    // was fixed before the change.
    const OrderCase cases[] = {
        {1, 0, -1, {0, 1, 2}},
        {0, 0, -1, {0, 1, 2}},
        {7, 0, -1, {0, 1, 2}},
        {-4, 0, -1, {0, 1, 2}},
        {ROW_ORDER_BOTTOM_UP, 0, -1, {2, 1, 0}},
        // Both bitmap fields are read anew for every strip; the number of
        // strips is the header's height.
        {1, ROW_ORDER_BOTTOM_UP, -1, {0, 1, 0}},
        {ROW_ORDER_BOTTOM_UP, 1, -1, {2, 1, 2}},
        {ROW_ORDER_BOTTOM_UP, 0, 10, {2, 8, 7}},
        {ROW_ORDER_BOTTOM_UP, 0, 0, {2, -2, -3}},
    };
    for (const OrderCase& c : cases) {
        // A scope for each case keeps the log and the saved file of one order apart from the next.
        tk::Scope scope;
        Save save(FMT_PGM_RAW, 8, 1, 3, c.rowOrder);
        save.host.rowOrderAfterFirstFetch = c.rowOrderAfterFirst;
        save.host.heightAfterFirstFetch = c.heightAfterFirst;
        ASSERT_EQ(save.run(), RESULT_OK);
        std::vector<int32_t> indexes;
        for (const savehost::FetchCall& f : save.host.fetches) indexes.push_back(f.rowIndex);
        EXPECT_EQ(indexes, c.indexes) << "row order " << c.rowOrder;
    }
}

// A pixmap's one header says 255, whatever its shape and samples: it is
// written once, before the first fetch, and nothing is seeked or rewritten
// after it, so the writes add up to the file.
TEST_F(SaveDriver, PixmapHeaderWrittenOnceWith255) {
    // The shapes include empty rows and empty images, where no sample could have supplied a
    // maxval, and samples with and without a 255 in them. The header has to be the same for all of
    // these.
    for (int32_t format : {FMT_PPM_ASCII, FMT_PPM_RAW})
        for (int32_t width : {0, 1, 2, 5})
            for (int32_t height : {0, 1, 3})
                for (bool with255 : {false, true}) {
                    tk::Scope scope;
                    Save save(format, 24, width, height, height == 3 ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN);
                    // The pattern stays below 100, so a 255 is present only when asked for, at
                    // byte 1 of the strip. The row index is mixed in so that the rows differ from
                    // one another.
                    save.host.fill = [with255](int32_t index, uint8_t* buffer, uint32_t n) {
                        for (uint32_t i = 0; i < n; ++i)
                            buffer[i] = static_cast<uint8_t>(with255 && i == 1 ? 255 : (i * 7 + index) % 100);
                    };
                    const std::string shape = std::to_string(format) + " " + std::to_string(width) + "x" +
                                              std::to_string(height) + (with255 ? " with 255" : "");
                    ASSERT_EQ(save.run(), RESULT_OK) << shape;
                    const std::string header = "P" + std::string(format == FMT_PPM_RAW ? "6" : "3") +
                                               "\n# Quorvantix\n" + std::to_string(width) + " " +
                                               std::to_string(height) + "\n255\n";
                    const std::string file = fileText(scope.kernel);
                    EXPECT_EQ(file.substr(0, header.size()), header) << shape;
                    const std::vector<tk::Call> writes = scope.kernel.calls(Op::Write);
                    ASSERT_FALSE(writes.empty()) << shape;
                    // The size asked for by the first write is the whole header, so the header
                    // goes out in one piece and not line by line.
                    EXPECT_EQ(writes[0].args[2], static_cast<int64_t>(header.size())) << shape;
                    int64_t written = 0;
                    for (const tk::Call& w : writes) written += w.result;
                    // Bytes written over earlier ones would count twice in the sum but once in the
                    // file's size, so equality rules out a later patch of the header.
                    EXPECT_EQ(written, static_cast<int64_t>(file.size())) << shape << ": nothing written twice";
                    EXPECT_EQ(scope.kernel.count(Op::Seek), 1) << shape << ": the header's rewind only";
                    EXPECT_LT(indexOf(scope.kernel, Op::Seek), indexOf(scope.kernel, Op::Write)) << shape;
                    // With height 0 there are no strips and so no first fetch to look at.
                    if (!save.host.fetches.empty())
                        EXPECT_GT(save.host.fetches[0].logAt, static_cast<size_t>(indexOf(scope.kernel, Op::Write)));
                }
}

// A pixmap save that fails at any write leaves what was written up to
// there: a prefix of the whole file, whose header already says 255 once
// the header write itself went through.
TEST_F(SaveDriver, PixmapFailingAtEveryWriteSays255) {
    for (int32_t format : {FMT_PPM_ASCII, FMT_PPM_RAW}) {
        // Samples of one, two and three digits make the ASCII rows differ in length. Take care
        // when changing them: the test relies on no write being a single byte long.
        const std::vector<tk::Bytes> image = {{1, 2, 3, 40, 50, 60}, {7, 8, 9, 100, 110, 120}, {0, 0, 0, 9, 9, 9}};
        std::string whole;
        int writes = 0;
        {
            // The save without a fault gives both the file that the cut ones are compared with and
            // the number of writes to fail.
            tk::Scope scope;
            Save save(format, 24, 2, 3);
            save.setImage(image);
            ASSERT_EQ(save.run(), RESULT_OK);
            whole = fileText(scope.kernel);
            writes = scope.kernel.count(Op::Write);
        }
        const std::string header = std::string(format == FMT_PPM_RAW ? "P6" : "P3") + "\n# Quorvantix\n2 3\n255\n";
        ASSERT_EQ(whole.substr(0, header.size()), header);
        for (int nth = 1; nth <= writes; ++nth)
            for (int64_t put : {int64_t{0}, int64_t{1}, int64_t{-1}}) {
                tk::Scope scope;
                Save save(format, 24, 2, 3);
                save.setImage(image);
                scope.kernel.fail(Op::Write, nth, put);
                const int32_t result = save.run();
                const std::string where = "format " + std::to_string(format) + " write " + std::to_string(nth);
                // Holds for a put of 1 because each write here asks for more than one byte. A
                // 1-byte write that puts 1 byte is complete, and the save would then succeed, as
                // the sweep above allows for.
                EXPECT_NE(result, RESULT_OK) << where;
                const std::string file = fileText(scope.kernel);
                // The comparison also fails for a file longer than the whole one, and for "<no
                // file>", so the file must exist even when the first write put nothing.
                EXPECT_EQ(whole.compare(0, file.size(), file), 0) << where << ": not a prefix of the whole file";
                // Left out for the first write, which is the header itself and may have been cut
                // short.
                if (nth > 1) EXPECT_EQ(file.substr(0, header.size()), header) << where;
                EXPECT_EQ(scope.kernel.count(Op::Seek), 1) << where;
                expectBracket(save, scope.kernel);
            }
    }
}

// The writes of a save: the header in one, then the raster in writes of
// exactly FILE_BLOCK_BYTES, the last one shorter, none of 0 bytes: rasters
// that fill the block 0 times, once exactly, and many times.
TEST_F(SaveDriver, RasterWritesFillTheBlock) {
    const int64_t block = FILE_BLOCK_BYTES;
    const struct {
        int32_t format, bits, width, height;
        std::vector<int64_t> rasterWrites;
    } cases[] = {
        {FMT_PGM_RAW, 8, 5, 0, {}},
        {FMT_PGM_RAW, 8, 1, 1, {1}},
        {FMT_PGM_RAW, 8, 65535, 1, {65535}},
        {FMT_PGM_RAW, 8, 65536, 1, {block}},
        {FMT_PGM_RAW, 8, 65537, 1, {block, 1}},
        {FMT_PGM_RAW, 8, 1000, 200, {block, block, block, 200000 - 3 * block}},
        {FMT_PBM_RAW, 1, 8192, 64, {block}},
        {FMT_PPM_RAW, 24, 1000, 100, {block, block, block, block, 300000 - 4 * block}},
        {FMT_PBM_ASCII, 1, 1024, 64, {block, 64 * (1024 + 15) - block}}, // 70 digits and a new line a line
        {FMT_PGM_ASCII, 8, 0, 3, {}},
    };
    for (const auto& c : cases) {
        tk::Scope scope;
        Save save(c.format, c.bits, c.width, c.height);
        save.setPalette(savehost::grayRamp(255));
        ASSERT_EQ(save.run(), RESULT_OK) << c.format << " " << c.width << "x" << c.height;
        const std::vector<tk::Call> writes = scope.kernel.calls(Op::Write);
        ASSERT_FALSE(writes.empty());
        std::vector<int64_t> raster;
        for (size_t i = 1; i < writes.size(); ++i) raster.push_back(writes[i].args[2]);
        EXPECT_EQ(raster, c.rasterWrites) << c.format << " " << c.width << "x" << c.height;
        expectBracket(save, scope.kernel);
    }
}

// A save of several blocks that fails at any write, in any way: the
// header's write is RESULT_NO_MEMORY, a raster write RESULT_WRITE_FAILED;
// nothing is written after it, and the file is a prefix of the whole.
TEST_F(SaveDriver, FailingAtEveryWriteLeavesAPrefix) {
    for (int32_t format : {FMT_PGM_ASCII, FMT_PGM_RAW, FMT_PBM_ASCII}) {
        const int32_t bits = format == FMT_PBM_ASCII ? 1 : 8;
        std::string whole;
        std::vector<int64_t> sizes;
        {
            tk::Scope scope;
            Save save(format, bits, 3000, 40);
            save.setPalette(savehost::grayRamp(255));
            ASSERT_EQ(save.run(), RESULT_OK);
            whole = fileText(scope.kernel);
            for (const tk::Call& w : scope.kernel.calls(Op::Write)) sizes.push_back(w.args[2]);
        }
        const int writes = static_cast<int>(sizes.size());
        ASSERT_GE(writes, 3);
        for (int nth = 1; nth <= writes; ++nth)
            for (int64_t put : {int64_t{-1}, int64_t{0}, int64_t{1}, sizes[static_cast<size_t>(nth - 1)] - 1}) {
                tk::Scope scope;
                Save save(format, bits, 3000, 40);
                save.setPalette(savehost::grayRamp(255));
                scope.kernel.fail(Op::Write, nth, put);
                const int32_t result = save.run();
                const std::string where = "format " + std::to_string(format) + " write " + std::to_string(nth) +
                                          " gives " + std::to_string(put);
                EXPECT_EQ(tk::resultName(result), nth == 1 ? "RESULT_NO_MEMORY" : "RESULT_WRITE_FAILED") << where;
                EXPECT_EQ(scope.kernel.count(Op::Write), nth) << where << ": nothing written after it";
                const std::string file = fileText(scope.kernel);
                EXPECT_EQ(whole.compare(0, file.size(), file), 0) << where << ": not a prefix of the whole file";
                expectBracket(save, scope.kernel);
            }
    }
}

// A save that a callback stops writes what it has encoded first: the file
// holds every row fetched before the failure, and the result is the
// callback's.
TEST_F(SaveDriver, StoppedSaveWritesWhatItEncoded) {
    for (int failAt : {1, 2, 30, 40}) {
        tk::Scope scope;
        Save save(FMT_PGM_RAW, 8, 3000, 40);
        save.setPalette(savehost::grayRamp(255));
        save.host.failFetchAt = failAt;
        save.host.fetchFailure = -77;
        EXPECT_EQ(save.run(), -77);
        const std::string header = "P5\n# Quorvantix\n3000 40\n255\n";
        EXPECT_EQ(fileText(scope.kernel).size(), header.size() + 3000u * static_cast<size_t>(failAt - 1)) << failAt;
        expectBracket(save, scope.kernel);
    }
}

// The switch: on for a null block or any of bytes 8, 9, 10 not zero, and
// then every fetched byte of a pixmap is complemented, alignment bytes
// included.
TEST_F(SaveDriver, InversionSwitch) {
    // Eleven bytes are the least that reach byte 10. The last case fills the bytes on both sides
    // of 8 to 10 to show that they have no say.
    struct Block {
        const char* name;
        bool null;
        std::vector<uint8_t> bytes;
        bool inverts;
    } blocks[] = {
        {"null", true, {}, true},
        {"zeros", false, std::vector<uint8_t>(11, 0), false},
        {"byte_8", false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, true},
        {"byte_9", false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}, true},
        {"byte_10", false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, true},
        {"other_bytes", false, {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255}, false},
    };
    for (const Block& b : blocks) {
        tk::Scope scope;
        Save save(FMT_PPM_RAW, 24, 1, 1);
        save.host.nullBlock = b.null;
        // For the null case the host's own block stays as it is, since nullBlock decides what the
        // driver is given.
        if (!b.null) save.host.block = b.bytes;
        save.setImage({{10, 20, 30}});
        ASSERT_EQ(save.run(), RESULT_OK) << b.name;
        // The header of a 1x1 pixmap is 24 bytes: 3 for "P6", 13 for the comment line, 4 for the
        // size and 4 for the maxval. What is left is the raster.
        const std::string raster = fileText(scope.kernel).substr(24);
        EXPECT_EQ(raster, b.inverts ? B({245, 235, 225}) : B({10, 20, 30})) << b.name;
        // A pixel of 3 bytes sits in a strip of 4. The fourth byte is 0 as fetched and 255 once
        // complemented, though it does not reach the file.
        const tk::Bytes strip = b.inverts ? tk::Bytes{245, 235, 225, 255} : tk::Bytes{10, 20, 30, 0};
        EXPECT_EQ(save.host.lastStrip, strip) << b.name << ": the whole strip, alignment bytes included";
    }
}

// With maxval 255 the negative is the complement for every variant: a
// graymap's 256-entry ramp sees no difference from a bitmap or a pixmap.
TEST_F(SaveDriver, InversionAtMaxval255IsTheComplement) {
    struct Variant {
        int32_t format, bits;
    } variants[] = {{FMT_PBM_ASCII, 1}, {FMT_PBM_RAW, 1}, {FMT_PGM_ASCII, 8},
                    {FMT_PGM_RAW, 8},   {FMT_PPM_ASCII, 24}, {FMT_PPM_RAW, 24}};
    // Nine bytes a row are what three 24-bit pixels need; the 8-bit variants use the first three
    // and the bitmaps only the first.
    const std::vector<tk::Bytes> image = {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F},
                                          {0xFF, 0x00, 0x80, 0x01, 0x7F, 0xFE, 0x55, 0xAA, 0x3C}};
    std::vector<tk::Bytes> complemented = image;
    for (tk::Bytes& r : complemented)
        for (uint8_t& v : r) v = static_cast<uint8_t>(~v);
    for (const Variant& v : variants) {
        std::string asIs, inverted;
        // The two saves should meet in the same file: one fetches the complemented image and
        // leaves it alone, the other fetches the original with a null block and lets the driver
        // invert it. A byte 0x12 reaches the file as 0xED either way.
        for (bool nullBlock : {false, true}) {
            tk::Scope scope;
            Save save(v.format, v.bits, 3, 2);
            // A graymap takes its maxval from the palette, so it needs the full ramp to say 255.
            // The other variants do not depend on one.
            if (v.bits == 8) {
                save.setPalette(savehost::grayRamp(255));
            }
            save.host.nullBlock = nullBlock;
            save.setImage(nullBlock ? image : complemented);
            ASSERT_EQ(save.run(), RESULT_OK);
            (nullBlock ? inverted : asIs) = fileText(scope.kernel);
        }
        EXPECT_EQ(inverted, asIs) << "format " << v.format;
    }
}

// A graymap's negative stays within the maxval M of its header: each strip
// byte v becomes M - min(v, M), alignment bytes included, and the file says
// M. For M = 255 that is the complement.
TEST_F(SaveDriver, GraymapNegativeWithinItsMaxval) {
    const tk::Bytes row = {0, 1, 14, 15, 16, 128, 253, 254, 255}; // and three alignment bytes of 200
    const struct {
        int m;
        tk::Bytes negative; // the whole strip
    } cases[] = {
        {1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {15, {15, 14, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {254, {254, 253, 240, 239, 238, 126, 1, 0, 0, 54, 54, 54}},
        {255, {255, 254, 241, 240, 239, 127, 2, 1, 0, 55, 55, 55}},
    };
    for (const auto& [m, negative] : cases)
        for (int32_t format : {FMT_PGM_ASCII, FMT_PGM_RAW}) {
            tk::Scope scope;
            Save save(format, 8, 9, 1);
            save.setPalette(savehost::grayRamp(m));
            save.host.nullBlock = true;
            save.host.fill = [&row](int32_t, uint8_t* buffer, uint32_t n) {
                for (uint32_t i = 0; i < n; ++i) buffer[i] = i < row.size() ? row[i] : 200;
            };
            ASSERT_EQ(save.run(), RESULT_OK);
            const std::string maxval = (m < 10 ? "00" : m < 100 ? "0" : "") + std::to_string(m);
            std::string raster;
            for (size_t i = 0; i < row.size(); ++i)
                raster += format == FMT_PGM_RAW ? std::string(1, static_cast<char>(negative[i]))
                                                : std::to_string(negative[i]) + (i + 1 < row.size() ? " " : "\n");
            const std::string magic = format == FMT_PGM_RAW ? "P5" : "P2";
            EXPECT_EQ(fileText(scope.kernel), magic + "\n# Quorvantix\n9 1\n" + maxval + "\n" + raster) << "M " << m;
            EXPECT_EQ(save.host.lastStrip, negative) << "M " << m << ": the whole strip";
        }
}

// ---------------------------------------------------------------------------
// What a save writes for each pixel: a graymap's gray values by its palette,
// a bitmap's bits by its palette's order.

std::vector<PaletteEntry> loadedRamp(int m) {
    std::vector<PaletteEntry> p;
    for (int i = 0; i <= m; ++i) {
        const uint8_t v = static_cast<uint8_t>((255 * i + m / 2) / m);
        p.push_back({{v, v, v}, 0});
    }
    return p;
}

// A P5 save of the 256 bytes 0..255 in one row: the maxval and the byte
// written for each, with the negative and without.
TEST_F(SaveDriver, GraymapWritesWhatItsPaletteShows) {
    std::vector<PaletteEntry> inverted = savehost::grayRamp(255);
    for (PaletteEntry& e : inverted) e.c[0] = e.c[1] = e.c[2] = static_cast<uint8_t>(255 - e.c[0]);
    std::vector<PaletteEntry> nearlyRamp = loadedRamp(15);
    nearlyRamp[7].c[1] = 120; // 119 in the ramp: no longer one
    std::vector<PaletteEntry> rampMarked = loadedRamp(63);
    for (PaletteEntry& e : rampMarked) e.unused = 0xEE; // the fourth byte takes no part
    const struct {
        const char* name;
        std::vector<PaletteEntry> palette;
        int maxval;
        std::function<int(int)> written;
    } cases[] = {
        {"plain_ramp_255", savehost::grayRamp(255), 255, [](int v) { return v; }},
        {"plain_ramp_15_past_count_maxval", savehost::grayRamp(15), 15, [](int v) { return std::min(v, 15); }},
        {"inverted_ramp", inverted, 255, [](int v) { return 255 - v; }},
        {"loaded_ramp_63_keeps_indices", rampMarked, 63, [](int v) { return std::min(v, 63); }},
        {"nearly_a_ramp_gray_values", nearlyRamp, 255,
         [](int v) { return v == 7 ? (299 * 119 + 587 * 120 + 114 * 119 + 500) / 1000 : v > 15 ? 255 : (255 * v + 7) / 15; }},
        // Red, green, blue, gray, then past the count: white, the maxval.
        // No entry is white, and maxval 255 keeps every gray as it shows.
        {"colour_palette_luma", {{{255, 0, 0}, 0}, {{0, 255, 0}, 0}, {{0, 0, 255}, 0}, {{128, 128, 128}, 0}}, 255,
         [](int v) { return v == 0 ? 76 : v == 1 ? 150 : v == 2 ? 29 : v == 3 ? 128 : 255; }},
        {"short_palette", {{{0, 0, 0}, 0}, {{50, 50, 50}, 0}, {{100, 100, 100}, 0}}, 255,
         [](int v) { return v < 3 ? 50 * v : 255; }},
        {"plain_ramp_2_keeps_maxval_2", savehost::grayRamp(2), 2, [](int v) { return std::min(v, 2); }},
        {"no_palette_all_past_the_count", {}, 255, [](int) { return 255; }},
        {"one_black_entry_not_maxval_0", black(1), 255, [](int v) { return v == 0 ? 0 : 255; }},
    };
    tk::Bytes row(256);
    for (int v = 0; v < 256; ++v) row[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    for (const auto& c : cases)
        for (bool negative : {false, true}) {
            tk::Scope scope;
            Save save(FMT_PGM_RAW, 8, 256, 1);
            save.setPalette(c.palette);
            save.host.nullBlock = negative;
            save.setImage({row});
            ASSERT_EQ(save.run(), RESULT_OK) << c.name;
            const std::string maxval = (c.maxval < 10 ? "00" : c.maxval < 100 ? "0" : "") + std::to_string(c.maxval);
            std::string raster;
            for (int v = 0; v < 256; ++v) {
                const int w = c.written(v);
                raster += static_cast<char>(negative ? c.maxval - w : w);
            }
            EXPECT_EQ(fileText(scope.kernel), "P5\n# Quorvantix\n256 1\n" + maxval + "\n" + raster)
                << c.name << (negative ? " negative" : "");
        }
}

// A graymap loaded with maxval M (its palette the ramp (255 i + M/2) / M)
// saves back with maxval M and its samples, for every M.
TEST_F(SaveDriver, LoadedRampOfEveryMaxvalSavesBack) {
    for (int m = 1; m <= 255; ++m) {
        tk::Scope scope;
        Save save(FMT_PGM_ASCII, 8, 3, 1);
        save.setPalette(loadedRamp(m));
        save.setImage({{0, static_cast<uint8_t>(m / 2), static_cast<uint8_t>(m)}});
        ASSERT_EQ(save.run(), RESULT_OK);
        const std::string maxval = (m < 10 ? "00" : m < 100 ? "0" : "") + std::to_string(m);
        EXPECT_EQ(fileText(scope.kernel),
                  "P2\n# Quorvantix\n3 1\n" + maxval + "\n0 " + std::to_string(m / 2) + " " + std::to_string(m) + "\n")
            << "M " << m;
    }
}

// A bitmap's 1 is entry 1: with entry 0 the brighter, the bits are
// complemented, and the negative undoes that again; both orders save the
// same picture. The palette is read as a graymap's, before any callback.
TEST_F(SaveDriver, BitmapHonoursPaletteOrder) {
    const PaletteEntry blackE{{0, 0, 0}, 0}, whiteE{{255, 255, 255}, 0}, redE{{255, 0, 0}, 0};
    const struct {
        const char* name;
        std::vector<PaletteEntry> palette;
        bool complemented;
    } cases[] = {
        {"black_white", {blackE, whiteE}, false},
        {"white_black", {whiteE, blackE}, true},
        {"red_black", {redE, blackE}, true}, // red's luma 76 is the brighter
        {"black_red", {blackE, redE}, false},
        {"equal", {whiteE, whiteE}, false},
        {"one_entry", {whiteE}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases)
        for (int32_t format : {FMT_PBM_ASCII, FMT_PBM_RAW})
            for (bool negative : {false, true}) {
                tk::Scope scope;
                Save save(format, 1, 10, 1);
                save.setPalette(c.palette);
                save.host.nullBlock = negative;
                save.setImage({{0xF0, 0x40}});
                ASSERT_EQ(save.run(), RESULT_OK) << c.name;
                const bool flip = c.complemented != negative;
                // Row bits 1111000001: the file's 1 is black, a row's 1 white.
                const std::string raster =
                    format == FMT_PBM_RAW ? (flip ? B({0xF0, 0x40}) : B({0x0F, 0xBF})) : flip ? "1111000001\n" : "0000111110\n";
                const std::string magic = format == FMT_PBM_RAW ? "P4" : "P1";
                EXPECT_EQ(fileText(scope.kernel), magic + "\n# Quorvantix\n10 1\n" + raster)
                    << c.name << " format " << format << (negative ? " negative" : "");
                const auto reads = scope.kernel.calls(Op::GetPalette);
                ASSERT_EQ(reads.size(), 1u);
                EXPECT_EQ(reads[0].args[2], static_cast<int64_t>(c.palette.size()));
                EXPECT_LT(static_cast<size_t>(indexOf(scope.kernel, Op::GetPalette)), save.host.beginAt);
            }
}

} // namespace
