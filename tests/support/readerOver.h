// A FileReader over a handle of the test kernel, with a block of its own
// exactly as large as its capacity (so that the sanitizers see any access
// past it), for the tests that call readHeader and readRows directly.
#ifndef PNM_READER_OVER_H
#define PNM_READER_OVER_H

#include <cstdint>
#include <vector>

#include "pnm/fileReader.h"

namespace tk {

class ReaderOver {
public:
    explicit ReaderOver(FltHandle file, uint32_t capacity = FILE_BLOCK_BYTES) : block_(capacity) {
        started = startReading(&in, file, block_.data(), capacity);
    }
    ReaderOver(const ReaderOver&) = delete;
    ReaderOver& operator=(const ReaderOver&) = delete;

    FileReader in;
    bool started;

private:
    std::vector<uint8_t> block_;
};

} // namespace tk

#endif // PNM_READER_OVER_H
