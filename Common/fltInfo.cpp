// fltInfo: describes the file behind the host's open handle in its
// FileInfoRecord. Neither opens, closes nor allocates; the handle is left
// just behind the header. On failure the host's records are untouched and
// the header reader's code is returned as it is; a failed rewind is
// RESULT_READ_FAILED.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"
#include "abi/filter_abi.h"

extern "C" int32_t FLT_CALL fltInfo(InfoRequest* request) {
    ImageHeader header;
    hostFill(&header, 0, sizeof header);
    if (hostSeek64(request->fileHandle, 0, SEEK_FROM_START) < 0) return RESULT_READ_FAILED;
    header.pageNumber = request->options->pageNumber;

    const int32_t result = readHeader(request->fileHandle, &header);
    if (result != RESULT_OK) return result;

    const uint32_t imageSize = rowStrideOf(header.bitsPerPixel, header.width) * asBits(header.height);
    header.imageSize = asSigned(imageSize);

    FileInfoRecord* info = request->fileInfo;
    info->formatCode = header.formatCode;
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = header.bitsPerPixel;
    info->imageSizeLow = imageSize;
    info->imageSizeHigh = 0;
    info->rowOrder = header.rowOrder;
    info->colorOrder = header.colorOrder;
    info->pageNumber = header.pageNumber;
    info->pageCount = header.pageCount;
    request->options->pageNumber = header.pageNumber;
    return RESULT_OK;
}
