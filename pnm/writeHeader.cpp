// writeHeader: rewinds the file and writes the header text with one write,
// setting dataOffset to its length. With [LF] the byte 10:
//   P<type>[LF]# Quorvantix[LF]<width> <height>[LF]             types 1, 4
//   P<type>[LF]# Quorvantix[LF]<width> <height>[LF]<maxval>[LF] types 2, 3, 5, 6
// maxval has at least three digits, so that the rewrite after a pixmap's
// last row (000, then at most 255) covers exactly the first text. Returns
// RESULT_OK, or RESULT_WRITE_FAILED when the rewind fails (nothing written,
// dataOffset kept), the type has no text (dataOffset 0) or the write falls
// short.
#include <stdio.h>

#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"

int32_t writeHeader(ImageHeader* header, FltHandle file) {
    if (hostSeek64(file, 0, SEEK_FROM_START) < 0) return RESULT_WRITE_FAILED;

    // The longest text, three ten-digit numbers, is 49 bytes and its zero.
    char text[50];
    hostFill(text, 0, sizeof text);
    const int32_t type = header->pnmType;
    const uint32_t width = asBits(header->width);
    const uint32_t height = asBits(header->height);
    if (type == 1 || type == 4) {
        (void)snprintf(text, sizeof text, "P%d%c%c Quorvantix%c%u %u%c", type, 10, 35, 10, width, height, 10);
    } else if (type == 2 || type == 3 || type == 5 || type == 6) {
        (void)snprintf(text, sizeof text, "P%d%c%c Quorvantix%c%u %u%c%03u%c", type, 10, 35, 10, width, height, 10,
                       asBits(header->maxValue), 10);
    }

    // The bytes before the first zero byte.
    uint32_t length = 0;
    while (length < sizeof text && text[length] != 0) ++length;
    header->dataOffset = asSigned(length);
    if (length == 0) return RESULT_WRITE_FAILED;
    return hostWrite(file, text, length) == header->dataOffset ? RESULT_OK : RESULT_WRITE_FAILED;
}
