// A PNM header as other readers (netpbm, ImageMagick) read it, and the note
// that tells a user where this filter reads it otherwise. The filter's own
// grammar differs on purpose: one separator between width and height, only
// LF runs before the maxval, comments inside numbers.
#ifndef PNMHOST_STANDARD_HEADER_H
#define PNMHOST_STANDARD_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "abi/filter_abi.h"

struct StandardHeader {
    enum Status {
        READ,      // the numbers below hold
        REFUSED,   // other readers refuse the file; `problem` says why
        UNDECIDED, // the bytes given end inside the header, and the file goes on
    };
    // What stopped the reading, in which part of the header.
    enum Stop {
        NO_STOP,       // READ
        NO_MAGIC,      // the bytes do not begin with "P" and a digit 1 to 6
        RAN_OUT,       // the bytes end inside the magic number, or before the digits of `stopPart`
        RAN_OUT_AFTER, // the bytes end right after the digits of `stopPart`, or in a comment after them
        NO_NUMBER,     // a byte that is no digit where `stopPart` should begin
        TOO_LARGE,     // `stopPart` is above 2147483647
        DECLARED,      // `stopPart` is read but refused: 0, or a maxval above 65535
    };
    enum Part { MAGIC, WIDTH, HEIGHT, MAXVAL };
    Status status = REFUSED;
    std::string problem; // "height 0", "the file ends before the maxval", ...
    int type = 0;        // the magic digit, 1 to 6
    uint32_t width = 0, height = 0;
    uint32_t maxval = 0;     // 1 for a bitmap, which has none in its header
    size_t rasterOffset = 0; // the first byte after the header
    size_t stopOffset = 0;   // REFUSED, UNDECIDED: the byte where the reading stopped (the size when it ran out)
    Stop stop = NO_STOP;     // REFUSED, UNDECIDED: what stopped it there,
    Part stopPart = MAGIC;   // in which part
};

// Reads the header at the start of `bytes`. `wholeFile` says they are the
// whole file: running out of them is then the end of the file.
//
// The grammar: "P" and a digit 1 to 6; then the width, the height and (but
// for P1 and P4) the maxval, each after any run of space, TAB, LF and CR and
// of comments ("#" up to and including the next LF or CR), each ended by one
// byte that is not a digit (a comment ends it too), which belongs to the
// header. Numbers above 2147483647 are refused, as are a width, height or
// maxval of 0 and a maxval above 65535; so is a file that ends before the
// byte that ends the last number.
StandardHeader readStandardHeader(const uint8_t* bytes, size_t size, bool wholeFile);

// What to tell a user when this filter reads the header otherwise: fltInfo's
// result and record, and the maxval the host read (0 for a bitmap), against
// the standard reading. Empty when they agree, when the standard reading is
// undecided, or when the filter failed for a reason other than the header's
// syntax. "other readers see 3 x 2 pixels; this filter reads 3 x 0".
std::string headerNote(const StandardHeader& standard, int32_t result, const FileInfoRecord& info, int32_t maxval);

// The note for a header whose numbers other readers read alike but whose
// raster they begin elsewhere: a raw raster that starts at another byte (a
// comment ended by CR, or followed by a blank, after the last number), or a
// comment between the maxval and a P2 or P3 raster, which other readers skip
// and this filter's raster reader stops at. `head` holds the file's first
// bytes; `filterRasterOffset` is where the filter's header reading ended.
// Empty when there is nothing to tell.
std::string rasterStartNote(const StandardHeader& standard, const uint8_t* head, size_t size,
                            uint64_t filterRasterOffset);

#endif // PNMHOST_STANDARD_HEADER_H
