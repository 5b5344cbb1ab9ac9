// Text helpers of the host: UTF-8 and UTF-16 names, result-code messages.
#ifndef PNMHOST_TEXT_H
#define PNMHOST_TEXT_H

#include <cstdint>
#include <string>

#include "toolkit/utf16ToUtf8.h"

// UTF-8 to UTF-16, losslessly: a byte that is no part of well-formed UTF-8
// (names on POSIX may hold any byte) becomes the lone low surrogate U+DC80
// to U+DCFF, which utf16ToUtf8 turns back into the byte. False when a byte
// had to be kept so.
bool utf8ToUtf16(const std::string& text, std::u16string* out);

// The columns the text takes on a terminal: one per code point, two for East
// Asian wide and fullwidth characters and emoji, none for combining marks
// and zero-width characters; a byte that is not UTF-8 counts as one.
size_t displayWidth(const std::string& text);

// "RESULT_BAD_FORMAT (-9)" for any code a filter call returned, the host's
// own callback codes included.
std::string resultLabel(int32_t code);

// The label and the code's meaning: "RESULT_BAD_FORMAT (-9): not a PNM
// file, ...".
std::string describeResult(int32_t code);

// The codes the host's callbacks return and the filter passes through,
// outside the filter's own set; X(name, value, meaning).
#define HOST_RESULT_CODES(X)                                                                                     \
    X(HOST_ROW_OUT_OF_RANGE, -100,                                                                               \
      "the host refused a strip: it lies outside the host's bitmap or row buffer, is missing, or came for a "     \
      "bitmap the host is not loading")                                                                          \
    X(HOST_BAD_SAVE_SETUP, -101,                                                                                 \
      "the host refused the save: the bits per pixel or rows per strip asked for do not suit its bitmap, or the " \
      "call came for a bitmap the host is not saving")

enum : int32_t {
#define HOST_RESULT_ENUM(name, value, meaning) name = value,
    HOST_RESULT_CODES(HOST_RESULT_ENUM)
#undef HOST_RESULT_ENUM
};

#endif // PNMHOST_TEXT_H
