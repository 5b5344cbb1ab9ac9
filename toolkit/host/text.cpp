/*
 * Converts names to UTF-16, measures text for a terminal and words result codes. Both UTF-8 walks
 * take one sequence at a time and, when it is malformed, step over its lead byte alone, so the
 * bytes after it are tried afresh. The width comes from looking the decoded code point up in two
 * range tables. Result texts come from the host's own code list first and from the filter's
 * functions for any other code.
 */
#include "toolkit/host/text.h"

#include "abi/resultText.h"

bool utf8ToUtf16(const std::string& text, std::u16string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    bool wellFormed = true;
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0;   // continuation bytes
        uint32_t least = 0; // the smallest value of that length
        if (c >= 0xF0 && c < 0xF8) {
            extra = 3;
            c &= 0x07;
            least = 0x10000;
        } else if (c >= 0xE0 && c < 0xF0) {
            extra = 2;
            c &= 0x0F;
            least = 0x800;
        } else if (c >= 0xC0 && c < 0xE0) {
            extra = 1;
            c &= 0x1F;
            least = 0x80;
        }
        // A continuation byte (0x80 to 0xBF) or a lead from 0xF8 up matched no branch above: it
        // has no extra bytes and is not ASCII, so it is invalid.
        bool valid = c < 0x80 || extra > 0;
        // The sequence must end inside the text; this check comes before the loop that reads its
        // bytes.
        if (valid && extra && i + extra >= n) valid = false;
        // C3 A9 leaves 0x03 from the lead, then (0x03 << 6) | 0x29 = 0xE9.
        for (size_t k = 1; valid && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (s[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) valid = false;
        // ASCII is valid by now, so only bytes from 0x80 up get here and the result stays within
        // U+DC80 to U+DCFF. C3 41 gives U+DCC3, then a plain "A".
        if (!valid) {
            // A stray byte, kept as a lone low surrogate (see utf16ToUtf8.h).
            out->push_back(static_cast<char16_t>(0xDC00 + s[i]));
            wellFormed = false;
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper bits 0x3D make 0xD83D, its lower ten bits 0x200
            // make 0xDE00.
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return wellFormed;
}

namespace {

// Both ends belong to the range.
struct Range {
    uint32_t first, last;
};

// Combining marks, zero-width characters and variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters, and emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115F},  {0x231A, 0x231B},  {0x2329, 0x232A},  {0x23E9, 0x23EC},  {0x25FD, 0x25FE},
    {0x2614, 0x2615},  {0x2648, 0x2653},  {0x26AA, 0x26AB},  {0x26BD, 0x26BE},  {0x26F5, 0x26F5},
    {0x2705, 0x2705},  {0x270A, 0x270B},  {0x2728, 0x2728},  {0x274C, 0x274C},  {0x2753, 0x2755},
    {0x2795, 0x2797},  {0x2B1B, 0x2B1C},  {0x2B50, 0x2B50},  {0x2E80, 0x303E},  {0x3041, 0x33FF},
    {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},  {0xA000, 0xA4CF},  {0xA960, 0xA97F},  {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},  {0xFE10, 0xFE19},  {0xFE30, 0xFE6F},  {0xFF00, 0xFF60},  {0xFFE0, 0xFFE6},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Tests the ranges one after another, so a table need not be sorted.
template <size_t N>
bool within(const Range (&ranges)[N], uint32_t c) {
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

} // namespace

size_t displayWidth(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t columns = 0;
    for (size_t i = 0; i < n;) {
        const uint32_t lead = s[i];
        const size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        uint32_t c = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
        size_t k = 1;
        while (k <= extra && i + k < n && (s[i + k] & 0xC0) == 0x80) c = (c << 6) | (s[i + k++] & 0x3Fu);
        // The sequence broke off early, or its lead cannot start one. A lead from 0xF8 up was
        // given two extra bytes above, so it needs its own test here.
        if (k <= extra || lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0)) {
            ++columns; // not UTF-8: the lead byte alone, one column
            ++i;
            continue;
        }
        i += k;
        // The zero-width table must be asked first, because the two overlap: U+3099 also lies in
        // the wide range from 0x3041. E4 B8 AD decodes to 0x4E2D and takes two columns.
        columns += within(kZeroWidth, c) ? 0 : within(kWide, c) ? 2 : 1;
    }
    return columns;
}

namespace {

struct ResultText {
    const char* name; // null for a code neither the filter nor the host defines
    // Must not be null, since describeResult appends it unchecked.
    const char* meaning;
};

// The cases are generated from HOST_RESULT_CODES, so a code added to that list gets its text here;
// a value used twice would not compile.
ResultText resultText(int32_t code) {
    switch (code) {
#define HOST_RESULT_TEXT(hostName, value, hostMeaning) \
    case value:                                       \
        return {#hostName, hostMeaning};
        HOST_RESULT_CODES(HOST_RESULT_TEXT)
#undef HOST_RESULT_TEXT
    }
    return {fltResultName(code), fltResultMeaning(code)};
}

} // namespace

// A code without a name is still shown by its number: 12345 would read "result (12345)".
std::string resultLabel(int32_t code) {
    const char* name = resultText(code).name;
    return std::string(name ? name : "result") + " (" + std::to_string(code) + ")";
}

std::string describeResult(int32_t code) {
    return resultLabel(code) + ": " + resultText(code).meaning;
}
