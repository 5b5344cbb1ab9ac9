// The description of one PNM image for the length of one entry-point call,
// shared by a driver and the codec hooks. Always zero-filled before the
// header hook runs; the hooks rely on that.
#ifndef PNM_IMAGE_HEADER_H
#define PNM_IMAGE_HEADER_H

#include <stdint.h>

struct ImageHeader {
    int32_t colorOrder;   // 2: a graymap with maxValue above 256; else 0
    int32_t width;
    int32_t height;
    int32_t colorCount;   // 2 bitmap, maxValue + 1 graymap, 0 pixmap
    int32_t formatCode;   // FMT_PBM_ASCII .. FMT_PPM_RAW
    int32_t imageSize;    // rowStride x height, 32-bit
    int32_t pnmType;      // the magic digit, 1 to 6
    int32_t pageNumber;
    int32_t pageCount;
    int32_t dataOffset;   // load: bytes of header; save: length of the header text
    int32_t bitsPerPixel; // 1, 8, 16, 24 or 48
    int32_t maxValue;
    int32_t rowOrder;     // always 1
    int32_t rowsPerStrip; // raised to 1 by the drivers
    int32_t bytesPerRow;  // load: a file row's bytes (the most taken at once); save: line buffer size
    int32_t rowStride;    // bitmap row bytes, a multiple of 4
};

#endif // PNM_IMAGE_HEADER_H
