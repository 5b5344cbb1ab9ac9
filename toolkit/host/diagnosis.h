// What a file that the filter failed on holds, as the host reads it: the
// filter's result codes say which step failed, the file's bytes say why
// ("a PNG file", "the raster ends after 3 of 8 rows: 1,204 of 3,200 bytes").
#ifndef PNMHOST_DIAGNOSIS_H
#define PNMHOST_DIAGNOSIS_H

#include <string>

#include "toolkit/host/rasterExtent.h"

// The cause in the file's bytes, by the standard grammar of the header and
// this filter's reading of the raster; empty when the host finds the file
// whole (the failure lies elsewhere, or the filter reads the header
// otherwise, which the header note tells). As in the filter, a header is
// complete once its last number has begun, and its raster is measured from
// `filterRasterOffset`, where the filter's header reading ended, when that
// is known (not 0): a comment closed by CR, or followed by a blank, after
// the last number moves the raster's start away from other readers'.
std::string diagnoseFile(FileBytes& file, uint64_t filterRasterOffset = 0);

// "0x78 ('x')": a byte for a message.
std::string byteText(uint8_t b);
// "0x42 ('B') 0x4d ('M')": the first two of `size` bytes (at least one).
std::string leadingBytesText(const uint8_t* bytes, size_t size);

#endif // PNMHOST_DIAGNOSIS_H
