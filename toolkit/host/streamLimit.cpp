#include "toolkit/host/streamLimit.h"

#include <memory>
#include <new>

#include "pnm/pnmBytes.h"
#include "toolkit/host/diagnosis.h"
#include "toolkit/host/filterHeader.h"
#include "toolkit/host/rasterExtent.h"

bool streamCopyLimit(const uint8_t* bytes, size_t size, bool ended, uint64_t* limit, std::string* problem) {
    *limit = UINT64_MAX;
    if (size == 0) return true; // empty: the filter says so
    if (bytes[0] != 'P' || (size > 1 && !isMagicDigit(bytes[1]))) {
        *problem = "is not a PNM file: it begins with " + leadingBytesText(bytes, size) + "; not read further";
        return false;
    }
    // The copy holds the image by the filter's reading of the header and by
    // other readers', whichever ends later: the host sets one beside the other.
    const StandardHeader standard = readStandardHeader(bytes, size, ended);
    const FilterHeader filter = readFilterHeader(bytes, size, ended);
    if (standard.status == StandardHeader::UNDECIDED || filter.undecided || !isRawType(filter.type)) return true;
    uint64_t end = 0;
    const auto rasterEnd = [](const PnmLayout& layout) { // below 2^31 x 2^33: no wrap
        return layout.rasterOffset + rawRowBytes(layout) * layout.height;
    };
    if (standard.status == StandardHeader::READ) end = rasterEnd(layoutOf(standard, 0));
    if (filter.result == RESULT_OK && rasterEnd(layoutOf(filter)) > end) end = rasterEnd(layoutOf(filter));
    if (end > 0) *limit = end + kStreamLookAhead;
    return true;
}

CopyEnd copyReadOnceInput(const ReadSome& read, const WriteAll& write, std::string* refusal) {
    static constexpr size_t kBlock = 1u << 20;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBlock]);
    if (!buffer) return CopyEnd::NO_MEMORY;
    uint64_t copied = 0, limit = UINT64_MAX;
    bool decided = false, ended = false;
    size_t have = 0;
    while (!ended && copied < limit) {
        // The first block whole before anything is written; then up to the limit.
        const size_t want = decided ? static_cast<size_t>(limit - copied < kBlock ? limit - copied : kBlock)
                                    : kStreamProbeBytes - have;
        const int64_t got = read(buffer.get() + have, want);
        if (got < 0) return CopyEnd::READ_FAILED;
        ended = got == 0;
        have += static_cast<size_t>(got);
        if (!decided && (ended || have == kStreamProbeBytes)) {
            if (!streamCopyLimit(buffer.get(), have, ended, &limit, refusal)) return CopyEnd::REFUSED;
            decided = true;
            if (have > limit) have = static_cast<size_t>(limit);
        }
        if (!decided) continue;
        if (!write(buffer.get(), have)) return CopyEnd::WRITE_FAILED;
        copied += have;
        have = 0;
    }
    return ended ? CopyEnd::COPIED : CopyEnd::CUT;
}
