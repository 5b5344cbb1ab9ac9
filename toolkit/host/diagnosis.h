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
// otherwise, which the header note tells).
std::string diagnoseFile(FileBytes& file);

// "0x78 ('x')": a byte for a message.
std::string byteText(uint8_t b);

#endif // PNMHOST_DIAGNOSIS_H
