// The bytes of a file for the header reader and the row decoders, read
// front to back from the start of the file into a block of the caller's:
// every read asks for the block's capacity. A read that returns fewer bytes
// is taken as it is, and the next read asks again; one that returns none
// ends the file for the rest of the call, so that no byte comes after a
// gap. Bytes are given back by stepping back inside the block, never by a
// seek: no byte is read twice.
#ifndef PNM_FILE_READER_H
#define PNM_FILE_READER_H

#include <stdint.h>

#include "kernel/kernel.h"
#include "pnm/assertion.h"
#include "pnm/wrap.h"

struct FileReader {
    FltHandle file;
    uint8_t* block;
    uint32_t capacity;  // bytes of the block, and of every read
    uint32_t at;        // the next byte to take
    uint32_t end;       // bytes the block holds
    int64_t blockStart; // file offset of block[0]
    bool ended;         // a read returned no byte
};

// Rewinds the file; false when the kernel does not answer position 0.
inline bool startReading(FileReader* in, FltHandle file, uint8_t* block, uint32_t capacity) {
    in->file = file;
    in->block = block;
    in->capacity = capacity;
    in->at = 0;
    in->end = 0;
    in->blockStart = 0;
    in->ended = false;
    return hostSeekTo(file, 0);
}

namespace filereader {

// The next block; false at the end of the file.
inline bool refill(FileReader* in) {
    if (in->ended) return false;
    const int32_t got = hostRead(in->file, in->block, in->capacity);
    if (got < 1) {
        in->ended = true;
        return false;
    }
    in->blockStart += in->end;
    in->at = 0;
    in->end = asBits(got) < in->capacity ? asBits(got) : in->capacity;
    return true;
}

} // namespace filereader

// One byte; false at the end of the file.
inline bool nextByte(FileReader* in, uint8_t* byte) {
    if (in->at == in->end && !filereader::refill(in)) return false;
    *byte = in->block[in->at++];
    return true;
}

// Up to `most` (at least 1) bytes at *bytes, as many as the block holds
// (reading the next block when it holds none); 0 at the end of the file.
inline uint32_t takeBytes(FileReader* in, uint32_t most, const uint8_t** bytes) {
    assert(most > 0);
    if (in->at == in->end && !filereader::refill(in)) return 0;
    const uint32_t left = in->end - in->at;
    const uint32_t n = most < left ? most : left;
    *bytes = in->block + in->at;
    in->at += n;
    return n;
}

// Steps back over the last `count` bytes taken since the block was read.
inline void giveBack(FileReader* in, uint32_t count) {
    assert(count <= in->at);
    in->at -= count;
}

// The file offset of the next byte: the bytes taken so far.
inline int64_t bytesTaken(const FileReader* in) { return in->blockStart + in->at; }

#endif // PNM_FILE_READER_H
