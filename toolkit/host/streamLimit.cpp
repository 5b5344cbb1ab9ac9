#include "toolkit/host/streamLimit.h"

#include "toolkit/host/diagnosis.h"
#include "toolkit/host/rasterExtent.h"

bool streamCopyLimit(const uint8_t* bytes, size_t size, bool ended, uint64_t* limit, std::string* problem) {
    *limit = UINT64_MAX;
    if (size == 0) return true; // empty: the filter says so
    if (bytes[0] != 'P' || (size > 1 && (bytes[1] < '1' || bytes[1] > '6'))) {
        *problem = "is not a PNM file: it begins with " + byteText(bytes[0]) +
                   (size > 1 ? " " + byteText(bytes[1]) : std::string()) + "; not read further";
        return false;
    }
    const StandardHeader header = readStandardHeader(bytes, size, ended);
    if (header.status != StandardHeader::READ || !isRawType(header.type)) return true;
    const PnmLayout layout = layoutOf(header, 0);
    const uint64_t raster = rawRowBytes(layout) * layout.height; // below 2^31 x 2^33: no wrap
    *limit = header.rasterOffset + raster + kStreamLookAhead;
    return true;
}
