// UTF-16 to UTF-8, for the stand-in kernel, the host and the test kernel
// (the filter itself never converts a name). A lone low surrogate U+DC80 to
// U+DCFF is the byte 0x80 to 0xFF it stands for: the host keeps the bytes of
// a POSIX name that is not UTF-8 so, and the name reaches the file system
// unchanged. Any other lone surrogate becomes U+FFFD and makes the
// conversion report false.
#ifndef TOOLKIT_UTF16_TO_UTF8_H
#define TOOLKIT_UTF16_TO_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

// Appends the UTF-8 of `length` UTF-16 units to `out`; false when a lone
// surrogate had to be replaced. May throw std::bad_alloc.
inline bool appendUtf8(const char16_t* text, size_t length, std::string* out) {
    bool wellFormed = true;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out->push_back(static_cast<char>(c - 0xDC00)); // a stray byte, as it was
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            wellFormed = false;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return wellFormed;
}

// A zero-terminated name into `out` (replaced); false when it is ill-formed.
inline bool utf16ToUtf8(const char16_t* name, std::string* out) {
    out->clear();
    size_t length = 0;
    while (name[length]) ++length;
    return appendUtf8(name, length, out);
}

// For messages: ill-formed units shown as U+FFFD.
inline std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    (void)appendUtf8(text.data(), text.size(), &out);
    return out;
}

#endif // TOOLKIT_UTF16_TO_UTF8_H
