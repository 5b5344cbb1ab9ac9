// Text helpers of the host: UTF-8 and UTF-16 names, result-code messages.
#ifndef PNMHOST_TEXT_H
#define PNMHOST_TEXT_H

#include <cstdint>
#include <string>

// False when the text is not well-formed UTF-8.
bool utf8ToUtf16(const std::string& text, std::u16string* out);
// Ill-formed UTF-16 (a lone surrogate) becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);

// The columns the text takes on a terminal: one per code point, two for East
// Asian wide and fullwidth characters and emoji, none for combining marks
// and zero-width characters; a byte that is not UTF-8 counts as one.
size_t displayWidth(const std::string& text);

// "RESULT_BAD_FORMAT (-9): not a PNM file, ..." for any code a filter call
// returned, the host's own callback codes included.
std::string describeResult(int32_t code);

// Host callback codes, passed through by the filter; outside its own set.
enum : int32_t {
    HOST_ROW_OUT_OF_RANGE = -100, // a strip outside the host's bitmap
    HOST_BAD_SAVE_SETUP = -101,   // saveBegin asked for bits per pixel the bitmap does not have
};

#endif // PNMHOST_TEXT_H
