// A PNM header as this filter's header reader reads it, from the file's
// bytes: what the host needs of it beyond fltInfo's record (the maxval, and
// where and why a header that failed stopped). The grammar is the reader's
// own, byte for byte; a table test holds this copy to the reader on every
// header of the tests and fuzz seeds.
#ifndef PNMHOST_FILTER_HEADER_H
#define PNMHOST_FILTER_HEADER_H

#include <cstddef>
#include <cstdint>

#include "abi/filter_abi.h"
#include "toolkit/host/rasterExtent.h"

struct FilterHeader {
    // The number being read where the reading ended.
    enum Part { MAGIC, WIDTH, HEIGHT, MAXVAL };
    int32_t result = RESULT_READ_FAILED; // what readHeader returns: RESULT_OK, _READ_FAILED, _BAD_FORMAT, _HEADER_SYNTAX
    bool undecided = false; // the bytes given end inside the header, and the file goes on
    int type = 0;           // the magic digit, 1 to 6
    uint32_t width = 0, height = 0, maxval = 0; // maxval 0 for a bitmap
    // RESULT_OK: the first raster byte (the reader's dataOffset). Otherwise
    // the byte that stopped the reading (_BAD_FORMAT, _HEADER_SYNTAX), or
    // the end of the file (_READ_FAILED).
    uint64_t end = 0;
    Part part = MAGIC;
    bool digits = false;    // `part` has a digit before the end
    bool inComment = false; // _READ_FAILED: the file ends inside a comment
    bool tooLarge = false;  // _HEADER_SYNTAX: the digit at `end` takes `part` above its largest value
    uint8_t byte = 0;       // _HEADER_SYNTAX, _BAD_FORMAT: the byte at `end`
};

// Reads the header from the start of `bytes`; `wholeFile`: running out of
// them is the end of the file (else the reading is undecided there).
FilterHeader readFilterHeader(FileBytes& bytes, bool wholeFile = true);
FilterHeader readFilterHeader(const uint8_t* bytes, size_t size, bool wholeFile);

// The largest width or height, and the largest maxval, the reader takes.
constexpr uint32_t kFilterLargestDimension = 0x7FFFFFFFu;
constexpr uint32_t kFilterLargestMaxval = 65535u;

// The image as the filter reads it, for a header it read (RESULT_OK).
PnmLayout layoutOf(const FilterHeader& header);

// "the width", "the maxval": a part's name for messages.
const char* partName(FilterHeader::Part part);

#endif // PNMHOST_FILTER_HEADER_H
