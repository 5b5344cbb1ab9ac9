// fltInfo: describes the file behind the host's open handle in its
// FileInfoRecord. Neither opens, closes nor allocates: it reads the header
// from the start of the file in reads of INFO_BLOCK_BYTES into a block on
// its stack, only as many as the header needs, and then seeks the handle
// back to just behind the header (after a failure, behind the byte that
// stopped it). On failure the host's records are
// untouched and the header reader's code is returned as it is; a rewind or
// seek back that fails, or answers another position, is RESULT_READ_FAILED.
#include "kernel/kernel.h"
#include "pnm/hooks.h"
#include "pnm/wrap.h"
#include "abi/filter_abi.h"

extern "C" int32_t FLT_CALL fltInfo(InfoRequest* request) {
    ImageHeader header;
    hostFill(&header, 0, sizeof header);
    // On the stack: the frame stays below the 4 KiB that needs a probe.
    uint8_t block[INFO_BLOCK_BYTES];
    FileReader in;
    if (!startReading(&in, request->fileHandle, block, sizeof block)) return RESULT_READ_FAILED;
    header.pageNumber = request->options->pageNumber;

    const int32_t result = readHeader(&in, &header);
    // The handle just behind the last byte the header took: behind the
    // header, or behind the byte that stopped it.
    const bool placed = hostSeekTo(request->fileHandle, bytesTaken(&in));
    if (result != RESULT_OK) return result;
    if (!placed) return RESULT_READ_FAILED;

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
