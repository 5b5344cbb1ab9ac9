#include "toolkit/host/text.h"

#include "Common/resultText.h"

bool utf8ToUtf16(const std::string& text, std::u16string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0; // continuation bytes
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
        } else if (c >= 0x80) {
            return false;
        }
        if (extra && i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

std::string describeResult(int32_t code) {
    const char* name = fltResultName(code);
    const char* meaning = fltResultMeaning(code);
    switch (code) {
#define HOST_RESULT_TEXT(hostName, value, hostMeaning) \
    case value:                                       \
        name = #hostName;                             \
        meaning = hostMeaning;                        \
        break;
        HOST_RESULT_CODES(HOST_RESULT_TEXT)
#undef HOST_RESULT_TEXT
    }
    return std::string(name ? name : "result") + " (" + std::to_string(code) + "): " + meaning;
}
