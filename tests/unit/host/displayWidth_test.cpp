// Display widths of names, by which info aligns its columns.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/host/text.h"

namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
    const struct {
        std::string text;
        size_t columns;
    } cases[] = {
        {"", 0},
        {"rose.ppm", 8},
        {"caf\xC3\xA9.pgm", 8},                 // é: one column, two bytes
        {"cafe\xCC\x81.pgm", 8},                // e and a combining acute: one column
        {"\xE4\xB8\xAD.pgm", 6},                // 中: two columns
        {"\xEF\xBC\xA1", 2},                    // fullwidth A
        {"\xED\x95\x9C", 2},                    // a Hangul syllable
        {"\xF0\x9F\x98\x80", 2},                // an emoji, four bytes
        {"\xF0\xA0\x80\x80", 2},                // a CJK ideograph beyond the BMP
        {"a\xE2\x80\x8B" "b", 2},               // zero-width space
        {"\xFF\xFE" "a", 3},                    // bytes that are not UTF-8: one each
        {"\xE4\xB8", 2},                        // a cut sequence: its bytes, one each
    };
    for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.columns) << c.text;
}

} // namespace
