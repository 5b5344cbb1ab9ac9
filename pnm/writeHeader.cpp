// writeHeader: rewinds the file and writes the header text with one write,
// setting dataOffset to its length. With [LF] the byte 10:
//   P<type>[LF]# Quorvantix[LF]<width> <height>[LF]             types 1, 4
//   P<type>[LF]# Quorvantix[LF]<width> <height>[LF]<maxval>[LF] types 2, 3, 5, 6
// maxval has at least three digits (a graymap of maxval 15 says 015). Returns
// RESULT_OK, or RESULT_WRITE_FAILED when the rewind fails or answers a
// position other than 0 (nothing written, dataOffset kept), the type has no
// text (dataOffset 0) or the write falls short.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"

namespace {

// The text as it is formatted, bounded by its buffer as a bounded print is:
// the last byte stays zero. The filter links no C runtime, so no printf.
struct HeaderText {
    // The longest text, three ten-digit numbers, is 49 bytes and its zero.
    char bytes[50];
    uint32_t length;

    void put(char c) {
        if (length + 1 < sizeof bytes) bytes[length++] = c;
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
    // Unsigned decimal, with zeros in front up to `minDigits` (at most 10).
    void putDecimal(uint32_t value, uint32_t minDigits) {
        char digits[10];
        uint32_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < minDigits) digits[count++] = '0';
        while (count > 0) put(digits[--count]);
    }
};

} // namespace

int32_t writeHeader(ImageHeader* header, FltHandle file) {
    if (!hostSeekTo(file, 0)) return RESULT_WRITE_FAILED;

    HeaderText text;
    hostFill(&text, 0, sizeof text);
    const int32_t type = header->pnmType;
    if (type >= 1 && type <= 6) {
        text.put('P');
        text.put(static_cast<char>('0' + type));
        text.put("\n# Quorvantix\n");
        text.putDecimal(asBits(header->width), 1);
        text.put(' ');
        text.putDecimal(asBits(header->height), 1);
        text.put('\n');
        if (type != 1 && type != 4) {
            text.putDecimal(asBits(header->maxValue), 3);
            text.put('\n');
        }
    }

    header->dataOffset = asSigned(text.length);
    if (text.length == 0) return RESULT_WRITE_FAILED;
    return hostWrite(file, text.bytes, text.length) == header->dataOffset ? RESULT_OK : RESULT_WRITE_FAILED;
}
