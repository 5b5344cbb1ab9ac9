// How much of an input that can be read only once (standard input, a pipe,
// a FIFO, a device) the host copies before the filter sees it: nothing
// once its first bytes are not a PNM magic number (/dev/zero would fill the
// disk), and for a raw variant no more than its header declares (by the
// filter's reading or other readers', whichever ends later), with a
// look-ahead for what follows the image (a second image, or stray bytes).
#ifndef PNMHOST_STREAM_LIMIT_H
#define PNMHOST_STREAM_LIMIT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The bytes a copy reads first, to decide by.
constexpr size_t kStreamProbeBytes = 64 * 1024;
// Bytes kept beyond a raw image's declared end.
constexpr uint64_t kStreamLookAhead = 64 * 1024;

// From the stream's first `size` bytes (`ended`: they are all of it): false
// with the problem when they are not a PNM file's start; else *limit holds
// the bytes to copy at most, UINT64_MAX for no limit.
bool streamCopyLimit(const uint8_t* bytes, size_t size, bool ended, uint64_t* limit, std::string* problem);

// The platform's side of a copy: `read` gives up to `count` bytes (0 at
// the end, negative on failure, its cause kept by the caller), `write`
// takes them all (false on failure).
using ReadSome = std::function<int64_t(uint8_t* to, size_t count)>;
using WriteAll = std::function<bool(const uint8_t* bytes, size_t count)>;

enum class CopyEnd {
    COPIED,    // all of it
    CUT,       // up to its limit, with more to come
    REFUSED,
    READ_FAILED,
    WRITE_FAILED,
    NO_MEMORY,
};

// A read-once input into its private copy, by the rule above: *refusal
// says why when REFUSED.
CopyEnd copyReadOnceInput(const ReadSome& read, const WriteAll& write, std::string* refusal);

#endif // PNMHOST_STREAM_LIMIT_H
