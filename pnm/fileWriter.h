// The raster bytes of a save, gathered in a block of FILE_BLOCK_BYTES and
// written in writes of exactly that many, the last one shorter. After a
// write that falls short nothing more is written, so the file holds a
// prefix of what the save would have written.
#ifndef PNM_FILE_WRITER_H
#define PNM_FILE_WRITER_H

#include <stdint.h>

#include "kernel/kernel.h"
#include "pnm/wrap.h"

struct FileWriter {
    FltHandle file;
    uint8_t* block; // FILE_BLOCK_BYTES
    uint32_t fill;  // bytes waiting in the block
    bool failed;    // a write fell short
};

inline void startWriting(FileWriter* out, FltHandle file, uint8_t* block) {
    out->file = file;
    out->block = block;
    out->fill = 0;
    out->failed = false;
}

// Writes the bytes waiting, if any; false when that write, or one before
// it, fell short.
inline bool flushWriter(FileWriter* out) {
    if (out->failed) return false;
    if (out->fill == 0) return true;
    const uint32_t count = out->fill;
    out->fill = 0;
    out->failed = hostWrite(out->file, out->block, count) != asSigned(count);
    return !out->failed;
}

// Appends `count` bytes (0 too); every block that fills is written. False
// once a write fell short.
inline bool putBytes(FileWriter* out, const void* bytes, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (count > 0 && !out->failed) {
        const uint32_t room = FILE_BLOCK_BYTES - out->fill;
        const uint32_t n = count < room ? count : room;
        hostCopy(out->block + out->fill, from, n);
        out->fill += n;
        from += n;
        count -= n;
        if (out->fill == FILE_BLOCK_BYTES) flushWriter(out);
    }
    return !out->failed;
}

// A line of text is formatted where it will stay when the block has `room`
// bytes free (its worst case and the padding of its stores): straight into
// the block, with no second copy; else, once per block, into `spare`.
inline uint8_t* lineTarget(FileWriter* out, uint8_t* spare, uint32_t room) {
    return FILE_BLOCK_BYTES - out->fill >= room ? out->block + out->fill : spare;
}

// Appends the `length` bytes of a line formatted at lineTarget's `at`.
inline void lineDone(FileWriter* out, const uint8_t* at, const uint8_t* spare, uint32_t length) {
    if (at == spare) {
        putBytes(out, spare, length);
    } else {
        out->fill += length; // less than room: the block does not fill
    }
}

#endif // PNM_FILE_WRITER_H
