// buildPalette, one row per image kind: the entry count it leaves and the
// entries, an 8-bit graymap's spanning 0..255, with every byte past the count
// (and every fourth byte) zero even when the block held garbage before.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/kernelTest.h"
#include "pnm/hooks.h"

namespace {

struct PaletteCase {
    const char* name;
    int32_t pnmType, colorCount, maxValue;
    int32_t entryCount; // what the block holds afterwards (the caller set 0)
    int32_t levels;     // entries 0..levels-1 hold (255 i + M/2) / M, M the maxValue; -1: black and white
    std::vector<std::pair<int, int>> spots; // entries, worked out by hand
};

const PaletteCase kCases[] = {
    {"pbm_ascii", 1, 2, 0, 2, -1, {{0, 0}, {1, 255}}},
    {"pbm_raw", 4, 2, 0, 2, -1, {{0, 0}, {1, 255}}},
    {"pgm_maxval_1", 2, 2, 1, 2, 2, {{0, 0}, {1, 255}}},
    {"pgm_maxval_15", 2, 16, 15, 16, 16, {{1, 17}, {7, 119}, {8, 136}, {15, 255}}},
    {"pgm_maxval_63", 5, 64, 63, 64, 64, {{1, 4}, {31, 125}, {32, 130}, {63, 255}}},
    {"pgm_maxval_254", 5, 255, 254, 255, 255, {{1, 1}, {127, 128}, {253, 254}, {254, 255}}},
    {"pgm_raw_maxval_255", 5, 256, 255, 256, 256, {{1, 1}, {128, 128}, {255, 255}}},
    {"pgm_maxval_0_adjusted", 5, 255, 255, 255, 255, {{254, 254}}}, // the driver's single-colour adjustment
    {"pgm_maxval_0", 2, 1, 0, 1, 1, {{0, 0}}},
    {"pgm_maxval_256_no_palette", 2, 257, 256, 0, 0, {}},
    {"pgm_16bit_no_palette", 5, 65536, 65535, 0, 0, {}},
    {"pgm_wrapped_maxval", 5, -1, -2, 0, 0, {}}, // maxval 4294967294: colorCount -1
    {"pgm_maxval_minus_1", 2, 0, -1, 0, 0, {}},
    {"ppm_ascii", 3, 0, 255, 0, 0, {}},
    {"ppm_raw", 6, 0, 255, 0, 0, {}},
};

class BuildPaletteTest : public tk::KernelTestWithParam<PaletteCase> {};

TEST_P(BuildPaletteTest, Entries) {
    const PaletteCase& c = GetParam();
    ImageHeader h{};
    h.pnmType = c.pnmType;
    h.colorCount = c.colorCount;
    h.maxValue = c.maxValue;
    PaletteBlock p;
    std::memset(&p, 0xA5, sizeof p);
    p.header = &h;
    p.entryCount = 0;
    ASSERT_EQ(buildPalette(&h, &p), RESULT_OK);
    EXPECT_EQ(p.entryCount, c.entryCount);
    EXPECT_EQ(p.header, &h);
    for (int i = 0; i < FLT_MAX_PALETTE; ++i) {
        int want = 0;
        if (c.levels == -1)
            want = i == 1 ? 255 : 0;
        else if (i < c.levels)
            want = c.maxValue > 0 ? (255 * i + c.maxValue / 2) / c.maxValue : 0;
        const PaletteEntry& e = p.entries[i];
        ASSERT_EQ(e.c[0], want) << "entry " << i;
        ASSERT_EQ(e.c[1], want) << "entry " << i;
        ASSERT_EQ(e.c[2], want) << "entry " << i;
        ASSERT_EQ(e.unused, 0) << "entry " << i;
    }
    for (const auto& [entry, level] : c.spots) EXPECT_EQ(p.entries[entry].c[0], level) << "entry " << entry;
    // The clear goes through the kernel, once, over all 1024 bytes.
    const auto fills = kernel().calls(tk::Op::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].args[2], 1024);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BuildPaletteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown type leaves the caller's count alone (the entries are cleared).
TEST(BuildPalette, UnknownTypeLeavesCount) {
    tk::Scope scope;
    ImageHeader h{};
    h.pnmType = 7;
    h.colorCount = 2;
    PaletteBlock p;
    std::memset(&p, 0xA5, sizeof p);
    p.entryCount = 0;
    EXPECT_EQ(buildPalette(&h, &p), RESULT_OK);
    EXPECT_EQ(p.entryCount, 0);
    EXPECT_EQ(p.entries[255].c[0], 0);
}

} // namespace
