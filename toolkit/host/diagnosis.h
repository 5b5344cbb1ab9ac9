// What a file that the filter failed on holds, as the host reads it: the
// filter's result codes say which step failed, the file's bytes say why
// ("a PNG file", "the raster ends after 3 of 8 rows: 1,204 of 3,200 bytes").
#ifndef PNMHOST_DIAGNOSIS_H
#define PNMHOST_DIAGNOSIS_H

#include <string>

#include "toolkit/host/rasterExtent.h"

// The cause in the file's bytes, where this filter's grammar stops: the
// byte that stops its header or its raster, or where the file ends early;
// empty when the host finds the file whole (the failure lies elsewhere).
std::string diagnoseFile(FileBytes& file);

// "0x78 ('x')": a byte for a message.
std::string byteText(uint8_t b);
// "0x42 ('B') 0x4d ('M')": the first two of `size` bytes (at least one).
std::string leadingBytesText(const uint8_t* bytes, size_t size);

#endif // PNMHOST_DIAGNOSIS_H
