/*
 * Escapes text for terminals and for JSON, one code point at a time. Both functions go through
 * eachPoint, which decodes UTF-8 by way of UTF-16 and passes on a byte that is not UTF-8 as a low
 * surrogate. Well-formed UTF-8 holds no surrogates, so such a value cannot be mistaken for a real
 * character.
 */
#include "toolkit/host/shownName.h"

#include <cstdio>

#include "toolkit/host/text.h"

namespace {

// Each code point of `text`, or each byte that is not UTF-8 (as 0xDC00 +
// the byte), to `put`.
template <typename Put>
void eachPoint(const std::string& text, Put put) {
    std::u16string units;
    (void)utf8ToUtf16(text, &units);
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The high
            // half must be followed by its low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        }
        put(c);
    }
}

void appendUtf8Point(uint32_t c, std::string* out) {
    const char16_t units[2] = {static_cast<char16_t>(c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c),
                               static_cast<char16_t>(c >= 0x10000 ? 0xDC00 + ((c - 0x10000) & 0x3FF) : 0)};
    appendUtf8(units, c >= 0x10000 ? 2 : 1, out);
}

std::string hex(const char* format, uint32_t c) {
    char text[12];
    std::snprintf(text, sizeof text, format, c);
    return text;
}

} // namespace

std::string shownName(const std::string& name) {
    bool plain = true;
    // Printable ASCII needs no decoding; `unsigned char` keeps bytes from 0x80 up from comparing
    // as negative.
    for (unsigned char c : name) plain = plain && c >= 0x20 && c < 0x7f;
    if (plain) return name;
    std::string out;
    // The order matters: tab, LF and CR take their short forms before the general test below 0x20
    // would catch them. A stray byte FF arrives as 0xDCFF and is shown as \xff.
    eachPoint(name, [&](uint32_t c) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7f) out += hex("\\x%02x", c);
        else if (c >= 0x80 && c <= 0x9f) out += hex("\\u%04x", c);
        else if (c >= 0xDC80 && c <= 0xDCFF) out += hex("\\x%02x", c - 0xDC00);
        else appendUtf8Point(c, &out);
    });
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    eachPoint(text, [&](uint32_t c) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || (c >= 0xDC80 && c <= 0xDCFF)) {
            out += hex("\\u%04x", c);
        } else {
            appendUtf8Point(c, &out);
        }
    });
    return out + "\"";
}
