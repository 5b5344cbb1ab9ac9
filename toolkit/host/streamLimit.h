// How much of an input that can be read only once (standard input, a pipe,
// a FIFO, a device) the host copies before the filter sees it: nothing
// once its first two bytes are not a PNM magic number (/dev/zero would fill
// the disk); no more than its header lets the image take (by the filter's
// reading or other readers', whichever takes more), with a look-ahead for
// what follows the image (a second image, or stray bytes); and never more
// than the copy limit, which a user can raise.
#ifndef PNMHOST_STREAM_LIMIT_H
#define PNMHOST_STREAM_LIMIT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/host/rasterExtent.h"

// The most bytes a copy waits for before it decides: a header padded with
// comments may take that many.
constexpr size_t kStreamProbeBytes = 64 * 1024;
// Bytes kept beyond an image's largest end.
constexpr uint64_t kStreamLookAhead = 64 * 1024;
// An ASCII sample takes at most this many times (the maxval's digits and a
// separator) in a copy: room for CRLF, leading zeros and runs of blanks.
constexpr uint64_t kAsciiSampleSlack = 4;
// The copy limit unless PNMHOST_COPY_LIMIT (bytes; K, M or G for 2^10,
// 2^20, 2^30) says otherwise.
constexpr uint64_t kDefaultCopyLimit = uint64_t{1} << 30;
constexpr char kCopyLimitVariable[] = "PNMHOST_COPY_LIMIT";

// PNMHOST_COPY_LIMIT read from its text (null: not set); false for a text
// that is no size.
bool parseCopyLimit(const char* text, uint64_t* limit);
// The copy limit from the environment; false with the problem.
bool copyLimitOf(uint64_t* limit, std::string* problem);

// The most bytes the image that `layout` declares can take in a file: the
// raw raster exactly, an ASCII one by kAsciiSampleSlack; UINT64_MAX where
// that passes 2^64.
uint64_t largestImageEnd(const PnmLayout& layout);
// The fewest: the raw raster, a P1 digit a pixel, a P2 or P3 digit and a
// separator a sample (none after the last).
uint64_t smallestImageEnd(const PnmLayout& layout);

// From the stream's first `size` bytes (`ended`: they are all of it): false
// with the problem when they are not a PNM file's start; else *limit holds
// the bytes to copy at most by the header, UINT64_MAX when the header does
// not tell (not read yet, or refused by the standard reading). *decided:
// the bytes are enough to tell (the magic number is wrong, or the header
// is read or refused); false while more may change the answer. *least:
// the fewest bytes the declared image takes (0 when the header is not read).
bool streamCopyLimit(const uint8_t* bytes, size_t size, bool ended, uint64_t* limit, std::string* problem,
                     bool* decided = nullptr, uint64_t* least = nullptr);

// The platform's side of a copy: `read` gives up to `count` bytes (0 at
// the end, negative on failure, its cause kept by the caller), `write`
// takes them all (false on failure).
using ReadSome = std::function<int64_t(uint8_t* to, size_t count)>;
using WriteAll = std::function<bool(const uint8_t* bytes, size_t count)>;

enum class CopyEnd {
    COPIED,    // all of it
    CUT,       // up to its header's limit, with more to come
    REFUSED,   // not PNM, or longer than the copy limit
    READ_FAILED,
    WRITE_FAILED,
    NO_MEMORY,
};

// A read-once input into its private copy, by the rules above, copying at
// most `copyLimit` bytes: *refusal says why when REFUSED. `largestCopy` is
// the largest file the copy's folder can hold: an image declared larger is
// refused at once, before a byte of it is copied.
CopyEnd copyReadOnceInput(const ReadSome& read, const WriteAll& write, std::string* refusal,
                          uint64_t copyLimit = kDefaultCopyLimit, uint64_t largestCopy = UINT64_MAX);

#endif // PNMHOST_STREAM_LIMIT_H
