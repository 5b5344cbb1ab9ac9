// A pnmfilter.dll for example_test.sh that behaves as the real filter does
// when a file changes between fltInfo and fltLoad. fltInfo always describes
// a 4 x 2 pixmap (rows of 12 bytes); fltLoad delivers what the file's first
// byte names: 'k' the rows as described, 'n' rows of a narrower file (a
// 4-byte strip), 'f' a strip in a buffer the kernel never handed out, 't' a
// third row, 's' one row only. Built from the package's headers and import
// library alone.
#include <stdint.h>

#include "filter_abi.h"
#include "kernel.h"

static const FltChar16 kTag[] = {'c', 'h', 'a', 'n', 'g', 'i', 'n', 'g', 0};

int32_t FLT_CALL fltInfo(InfoRequest* request) {
    FileInfoRecord* info = request->fileInfo;
    info->formatCode = FMT_PPM_RAW;
    info->width = 4;
    info->height = 2;
    info->bitsPerPixel = 24;
    info->imageSizeLow = 24;
    info->imageSizeHigh = 0;
    info->rowOrder = ROW_ORDER_TOP_DOWN;
    info->colorOrder = COLOR_ORDER_DEFAULT;
    info->pageNumber = 1;
    info->pageCount = 1;
    return RESULT_OK;
}

int32_t FLT_CALL fltLoad(LoadRequest* request) {
    static uint8_t foreign[12];
    uint8_t kind = 0;
    uint32_t stripBytes = 12;
    int32_t rows = 2, row, result = RESULT_OK;
    uint8_t* strip;
    const FltHandle file = hostOpen(request->fileName, OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return RESULT_OPEN_FAILED;
    if (hostRead(file, &kind, 1) != 1) kind = 0;
    hostClose(file);
    if (kind == 'n') stripBytes = 4;
    if (kind == 't') rows = 3;
    if (kind == 's') rows = 1;
    strip = (uint8_t*)hostAlloc(KERNEL_ALLOC_KIND, stripBytes, __LINE__, kTag);
    if (!strip) return RESULT_NO_MEMORY;
    hostFill(strip, 0x41, stripBytes);
    request->bitmap->rowOrder = ROW_ORDER_TOP_DOWN;
    request->bitmap->colorOrder = COLOR_ORDER_DEFAULT;
    for (row = 0; row < rows && result == RESULT_OK; ++row) {
        const int32_t flags = STRIP_ALWAYS + (row == 0 ? STRIP_FIRST : 0) + (row == rows - 1 ? STRIP_LAST : 0);
        result = request->deliverRows(request->callbackValueA, request->bitmap, kind == 'f' ? foreign : strip, flags,
                                      row, 1, request->callbackValueB);
    }
    hostFree(strip, __LINE__, kTag);
    return result;
}

int32_t FLT_CALL fltSave(SaveRequest* request) {
    (void)request;
    return RESULT_BITS_UNSUPPORTED;
}
