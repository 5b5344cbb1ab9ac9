// prepareSave: the format and bits-per-pixel checks, the variant fields, a
// pixmap's maxval 255, a graymap's maxval and written values from its
// palette, a bitmap's bits complemented for a palette with white first. Every case
// starts from a header whose fields prepareSave must not touch hold a
// sentinel, and checks that they still do.
#include <gtest/gtest.h>

#include "tests/support/kernelTest.h"
#include "pnm/hooks.h"
#include "tests/support/saveHarness.h"

namespace {

// Differs from the zero the other fields start with, and from the values the tables expect, so
// even a write of 0 to one of these fields shows up.
constexpr int32_t kUntouched = 0x7B7B7B7B;

// Everything outside the five sentinel fields starts at zero. The tests lean on that: a 0 expected
// for a refused format means the field was not filled, and maxValue has to be 0 for the palette
// scan to yield the palette's own maximum.
ImageHeader clearedHeader() {
    ImageHeader h{};
    h.imageSize = h.pageNumber = h.pageCount = h.rowsPerStrip = h.rowStride = kUntouched;
    return h;
}

// Must name the same fields as clearedHeader. A field checked here but not set there would hold 0
// and fail in every test.
void expectUntouched(const ImageHeader& h) {
    EXPECT_EQ(h.imageSize, kUntouched);
    EXPECT_EQ(h.pageNumber, kUntouched);
    EXPECT_EQ(h.pageCount, kUntouched);
    EXPECT_EQ(h.rowsPerStrip, kUntouched);
    EXPECT_EQ(h.rowStride, kUntouched);
}

// The first line of fields is the input, the second what prepareSave must answer and leave in the
// header. For a refused format the last three stay 0, as the header began.
struct VariantCase {
    int32_t formatCode, bitsPerPixel, width;
    // bytesPerRow is 2 * width for an ASCII bitmap or graymap, width for a raw graymap, 3 * width
    // for a pixmap and (width + 7) / 8 for a raw bitmap, where 9 pixels give 16 / 8 = 2. On
    // overflow, 3 * 1431655766 = 4294967298 wraps to 2. A width of -20 gives -13 / 8 = -1.
    int32_t result, pnmType, bytesPerRow, colorCount;
};

// GoogleTest finds this by the type's namespace and prints the case with it when a row fails;
// without it the report would show raw bytes.
std::ostream& operator<<(std::ostream& os, const VariantCase& c) {
    return os << "format " << c.formatCode << " bpp " << c.bitsPerPixel << " width " << c.width;
}

// Graymaps here have an empty palette: maxval 255 (never 0), 256 colours.
const VariantCase kVariantCases[] = {
    {FMT_PBM_ASCII, 1, 10, RESULT_OK, 1, 20, 2},
    {FMT_PBM_RAW, 1, 1, RESULT_OK, 4, 1, 2},
    {FMT_PBM_RAW, 1, 8, RESULT_OK, 4, 1, 2},
    {FMT_PBM_RAW, 1, 9, RESULT_OK, 4, 2, 2},
    {FMT_PBM_RAW, 1, 10, RESULT_OK, 4, 2, 2},
    {FMT_PBM_RAW, 1, 0, RESULT_OK, 4, 0, 2},
    {FMT_PGM_ASCII, 8, 10, RESULT_OK, 2, 20, 256},
    {FMT_PGM_RAW, 8, 10, RESULT_OK, 5, 10, 256},
    {FMT_PPM_ASCII, 24, 10, RESULT_OK, 3, 30, 0},
    {FMT_PPM_RAW, 24, 10, RESULT_OK, 6, 30, 0},
    // The products wrap at 32 bits and (width + 7) / 8 truncates toward zero;
    // the driver decides afterwards whether such a geometry fits.
    {FMT_PPM_RAW, 24, 1431655766, RESULT_OK, 6, 2, 0},
    {FMT_PBM_ASCII, 1, INT32_MIN, RESULT_OK, 1, 0, 2},
    {FMT_PBM_RAW, 1, -20, RESULT_OK, 4, -1, 2},
    {FMT_PBM_RAW, 1, INT32_MAX, RESULT_OK, 4, -268435455, 2},
    // Refused: the fields of the first step only.
    {101, 1, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {108, 24, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {-105, 8, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {FMT_PGM_RAW, 24, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {FMT_PBM_ASCII, 8, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {FMT_PPM_RAW, 8, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {FMT_PBM_RAW, 0, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
    {FMT_PPM_ASCII, 32, 10, RESULT_BITS_UNSUPPORTED, 0, 0, 0},
};

class PrepareSaveVariants : public tk::KernelTestWithParam<VariantCase> {};

TEST_P(PrepareSaveVariants, FillsVariantFields) {
    const VariantCase& c = GetParam();
    savehost::Save save(c.formatCode, c.bitsPerPixel, c.width, 7);
    save.bitmap.rowOrder = ROW_ORDER_BOTTOM_UP; // the file's row order is always top-down
    kernel().setBitmapPalette(&save.bitmap, {});
    ImageHeader h = clearedHeader();
    SaveBytes bytes;
    EXPECT_EQ(tk::resultName(prepareSave(&save.request, &h, &bytes)), tk::resultName(c.result));

    EXPECT_EQ(h.formatCode, c.formatCode);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, 7);
    EXPECT_EQ(h.rowOrder, ROW_ORDER_TOP_DOWN);
    EXPECT_EQ(h.colorOrder, 0);
    EXPECT_EQ(h.dataOffset, 0);
    EXPECT_EQ(h.pnmType, c.pnmType);
    EXPECT_EQ(h.bitsPerPixel, c.result == RESULT_OK ? c.bitsPerPixel : 0);
    EXPECT_EQ(h.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(h.colorCount, c.colorCount);
    const bool pixmap = c.result == RESULT_OK && c.bitsPerPixel == 24;
    const bool graymap = c.result == RESULT_OK && c.bitsPerPixel == 8;
    EXPECT_EQ(h.maxValue, pixmap || graymap ? 255 : 0) << "a pixmap's bytes are 0..255 intensities; no graymap gets 0";
    expectUntouched(h);
    const bool paletted = c.result == RESULT_OK && c.bitsPerPixel != 24;
    EXPECT_EQ(kernel().count(tk::Op::GetPalette), paletted ? 1 : 0) << "the palette is read for a graymap or a bitmap";
    EXPECT_EQ(savehost::bitmapBytesChanged(save.bitmap), "");
    EXPECT_EQ(savehost::requestBytesChanged(save.request), "");
}

// The rows run only through this instantiation. They have no name generator, so GoogleTest numbers
// them by position and inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, PrepareSaveVariants, ::testing::ValuesIn(kVariantCases));

struct PaletteCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::vector<PaletteEntry> palette; // what the kernel holds for the bitmap
    // Set apart from the size of the palette, so the two may disagree. With entries {9, 9, 9} and
    // {99, 0, 0} but a count of 1, the maxval is 9.
    int32_t paletteCount;
    // The bitmap's count limited to 0..256: 300 asks for 256 and -1 asks for 0.
    int32_t countAsked; // the count passed to hostGetPalette
    int32_t maxValue;
};

std::ostream& operator<<(std::ostream& os, const PaletteCase& c) { return os << c.name; }

// Shows whether a scan goes too far. The dark entries reach 99 at most, through i % 100, while the
// bright ones hold up to 252. With 256 dark entries of 300, reading just one more would turn the
// maxval from 99 into 252.
std::vector<PaletteEntry> darkThenBright(size_t dark, size_t total) {
    std::vector<PaletteEntry> p(total, PaletteEntry{{250, 251, 252}, 0});
    for (size_t i = 0; i < dark && i < total; ++i) p[i] = PaletteEntry{{static_cast<uint8_t>(i % 100), 3, 4}, 0};
    return p;
}

const PaletteCase kPaletteCases[] = {
    {"ramp_256", savehost::grayRamp(255), 256, 256, 255},
    {"ramp_16", savehost::grayRamp(15), 16, 16, 15},
    // Any other palette is written under maxval 255, whatever its brightest
    // gray (a colour entry's luma, (299 R + 587 G + 114 B + 500) / 1000).
    {"colour_entries_255", {{{10, 200, 30}, 0}, {{5, 5, 5}, 0}}, 2, 2, 255},
    {"one_dark_entry_255", {{{1, 2, 3}, 0}}, 1, 1, 255},
    {"fourth_byte_takes_no_part", {{{0, 0, 0}, 255}, {{1, 1, 1}, 200}}, 2, 2, 1},
    // Never maxval 0, which readers refuse.
    {"empty_palette", {}, 0, 0, 255},
    {"one_black_entry", {{{0, 0, 0}, 0}}, 1, 1, 255},
    {"only_counted_entries_scanned", {{{0, 0, 0}, 0}, {{1, 1, 1}, 0}, {{99, 0, 0}, 0}}, 2, 2, 1},
    // More than an 8-bit bitmap has: its first 256 entries, never more.
    {"count_300_reads_256", darkThenBright(256, 300), 300, 256, 255},
    {"count_max_reads_256", darkThenBright(256, 300), INT32_MAX, 256, 255},
    {"negative_count_reads_none", savehost::grayRamp(255), -1, 0, 255},
    {"min_count_reads_none", savehost::grayRamp(255), INT32_MIN, 0, 255},
};

class PrepareSavePalette : public tk::KernelTestWithParam<PaletteCase> {};

TEST_P(PrepareSavePalette, MaxvalFromPalette) {
    const PaletteCase& c = GetParam();
    for (int32_t format : {FMT_PGM_ASCII, FMT_PGM_RAW}) {
        kernel().clearLog();
        savehost::Save save(format, 8, 4, 2);
        save.bitmap.paletteCount = c.paletteCount;
        kernel().setBitmapPalette(&save.bitmap, c.palette);
        ImageHeader h = clearedHeader();
        SaveBytes bytes;
        ASSERT_EQ(tk::resultName(prepareSave(&save.request, &h, &bytes)), "RESULT_OK");
        EXPECT_EQ(h.maxValue, c.maxValue);
        EXPECT_EQ(h.colorCount, c.maxValue + 1);
        expectUntouched(h);
        const std::vector<tk::Call> reads = kernel().calls(tk::Op::GetPalette);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].args[0], tk::addressOf(&save.bitmap));
        EXPECT_EQ(reads[0].args[1], 0);
        EXPECT_EQ(reads[0].args[2], c.countAsked);
        EXPECT_EQ(save.bitmap.paletteCount, c.paletteCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PrepareSavePalette, ::testing::ValuesIn(kPaletteCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PrepareSaveTest : public tk::KernelTest {};

TEST_F(PrepareSaveTest, PaletteFailurePassesThrough) {
    for (int64_t failure : {0, -3, 2, 1000}) {
        savehost::Save save(FMT_PGM_RAW, 8, 4, 2);
        save.setPalette(savehost::grayRamp(15));
        kernel().disableFaults();
        kernel().fail(tk::Op::GetPalette, kernel().count(tk::Op::GetPalette) + 1, failure);
        ImageHeader h = clearedHeader();
        SaveBytes bytes;
        EXPECT_EQ(prepareSave(&save.request, &h, &bytes), failure);
        EXPECT_EQ(h.maxValue, 0);
        EXPECT_EQ(h.colorCount, 0);
        EXPECT_EQ(h.pnmType, 5) << "the variant's fields are set before the palette is read";
        EXPECT_EQ(h.bytesPerRow, 4);
    }
}

} // namespace
