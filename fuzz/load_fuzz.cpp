// Fuzz target: arbitrary bytes as a PNM file through fltInfo and fltLoad on
// the in-memory kernel. The last three input bytes shape the run: the read
// chunk size, which call to fail (or which strip the host refuses) and its
// index; the rest is the file. Aborts when an invariant breaks: a leak or an
// open handle, a result outside the entry point's set, a host record written
// outside its named fields, releases out of order, a byte read twice (a read
// not asking for the block, a seek between reads, a read after the end), a
// load that reads more blocks than its file needs, or a header number out of
// its range (width and height 0 to 2^31 - 1, maxval 0 to 65535). Whatever
// the faults, the outcome is that of the bytes the kernel handed over: every
// delivered strip row, padding included, equals what a plain byte-by-byte
// decoder of the same rules makes of those bytes (pixmap samples on the full
// range), the rows delivered before a failure are a prefix of its rows, short
// reads change nothing, and a graymap's palette or gray window spans its
// maxval.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/filter_abi.h"
#include "fuzz/fuzzCheck.h"
#include "pnm/hooks.h"
#include "pnm/loadedMaxval.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"
#include "tests/testkernel/testKernel.h"
#include "tests/support/loadHarness.h"
#include "tests/support/readerOver.h"
#include "tests/support/referenceRows.h"

namespace {

using tk::Bytes;
using tk::Op;

constexpr uint32_t kAllocLimit = 16u << 20;
constexpr int kMaxStrips = 2048; // the host stops a load after this many strips
constexpr int32_t kHostStop = -100;


enum FaultKind { NO_FAULT, READ_EOF, READ_ERROR, READ_SHORT, ALLOC_NULL, OPEN_FAIL, SEEK_FAIL, HOST_REFUSES };

struct Shape {
    uint32_t chunk = 0;
    FaultKind fault = NO_FAULT;
    int nth = 1;
};

void applyFault(tk::TestKernel& k, const Shape& s) {
    k.readChunk(s.chunk);
    switch (s.fault) {
    case READ_EOF: k.fail(Op::Read, s.nth, 0); break;
    case READ_ERROR: k.fail(Op::Read, s.nth, -1); break;
    case READ_SHORT: k.fail(Op::Read, s.nth, 1); break;
    case ALLOC_NULL: k.fail(Op::Alloc, s.nth, 0); break;
    case OPEN_FAIL: k.fail(Op::Open, s.nth, -1); break;
    case SEEK_FAIL: k.fail(Op::Seek, s.nth, -1); break;
    default: break;
    }
}

// Whether the shape's fault is one the kernel's reads alone bring: the
// outcome is then that of the bytes the reads delivered.
bool readsOnly(const Shape& s) {
    return s.fault == NO_FAULT || s.fault == READ_EOF || s.fault == READ_ERROR || s.fault == READ_SHORT;
}

// What the filter's reads may look like, from the log from `from` on: every
// read asks for `capacity`, the reads follow one another with no seek
// between them (each starts where the last ended: no byte is read twice),
// and none follows a read that gave no byte. The bytes they delivered,
// which are the file's first bytes, through *got.
void checkReads(const tk::TestKernel& k, uint32_t capacity, size_t* got) {
    *got = 0;
    bool ended = false, reading = false, seekAfterReads = false;
    for (const tk::Call& c : k.log()) {
        if (c.op == Op::Read) {
            CHECK(c.args[2] == capacity && !ended && !seekAfterReads);
            reading = true;
            if (c.result < 1) ended = true;
            else *got += static_cast<size_t>(c.result);
        } else if (c.op == Op::Seek) {
            CHECK(c.args[2] == SEEK_FROM_START);
            seekAfterReads = reading;
        }
    }
}

// What a load of these bytes gives, decoded one byte at a time.
struct Reference {
    int32_t headerResult = RESULT_READ_FAILED;
    ImageHeader h{};
    bool fits = false;
    std::vector<Bytes> rows; // the rows that decode, at most kMaxStrips
    bool complete = false;   // every row of the height decodes
};

Reference reference(const Bytes& file) {
    Reference r;
    {
        tk::Scope scope;
        const FltHandle handle = scope.kernel.openMemory(file);
        tk::ReaderOver reader(handle);
        r.headerResult = readHeader(&reader.in, &r.h);
        scope.kernel.closeHandle(handle);
    }
    if (r.headerResult != RESULT_OK) return r;
    ImageHeader& h = r.h;
    // Larger numbers are refused, never wrapped.
    CHECK(h.width >= 0 && h.height >= 0 && h.maxValue >= 0 && h.maxValue <= 65535);
    if (h.rowsPerStrip < 1) h.rowsPerStrip = 1;
    h.rowStride = asSigned(rowStrideOf(h.bitsPerPixel, h.width));
    const int32_t maxValue = loadedMaxval(h.pnmType == 2 || h.pnmType == 5, h.maxValue);
    if (maxValue != h.maxValue) {
        h.colorCount = 255;
        h.maxValue = maxValue;
    }
    r.fits = loadRowsFit(h);
    if (!r.fits || asBits(h.rowStride) > kAllocLimit) return r;
    size_t pos = static_cast<size_t>(h.dataOffset);
    refrows::RefRow row;
    for (int32_t y = 0; y < h.height && r.rows.size() < static_cast<size_t>(kMaxStrips); ++y) {
        if (!refrows::refRow(file, &pos, h, &row)) return r;
        r.rows.push_back(row.data);
    }
    r.complete = static_cast<int64_t>(r.rows.size()) == h.height;
    return r;
}

Bytes prefix(const Bytes& file, size_t n) { return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min(n, file.size()))); }

void checkInfo(const Bytes& file, const Shape& shape) {
    tk::Scope scope;
    applyFault(scope.kernel, shape);
    const FltHandle handle = scope.kernel.openMemory(file, file.size() / 2);
    InfoRequest request;
    FileInfoRecord info;
    LoadOptions options;
    std::memset(&request, 0xA5, sizeof request);
    std::memset(&info, 0xA5, sizeof info);
    std::memset(&options, 0xA5, sizeof options);
    request.fileHandle = handle;
    request.fileInfo = &info;
    request.options = &options;
    options.pageNumber = 3;
    const int32_t result = fltInfo(&request);
    CHECK(result == RESULT_OK || result == RESULT_READ_FAILED || result == RESULT_BAD_FORMAT ||
          result == RESULT_HEADER_SYNTAX);
    CHECK(options.pageNumber == (result == RESULT_OK ? 1 : 3));
    CHECK(scope.kernel.count(Op::Alloc) == 0 && scope.kernel.count(Op::Open) == 0 && scope.kernel.count(Op::Close) == 0);
    size_t got = 0;
    checkReads(scope.kernel, INFO_BLOCK_BYTES, &got);
    // The rewind first; then, unless it failed, the seek back, the last call.
    const std::vector<tk::Call> seeks = scope.kernel.calls(Op::Seek);
    CHECK(!seeks.empty() && seeks[0].args[1] == 0 && scope.kernel.log()[1].op == Op::Seek);
    const bool rewindFailed = shape.fault == SEEK_FAIL && shape.nth == 1;
    const bool seekBackFailed = shape.fault == SEEK_FAIL && shape.nth == 2;
    if (rewindFailed) CHECK(result == RESULT_READ_FAILED && seeks.size() == 1 && got == 0);
    if (!rewindFailed) {
        // The header of the bytes read: its result and fields, and the
        // handle just behind it. A seek back that fails fails a header that
        // read well; a header's own failure stands.
        const Reference want = reference(prefix(file, got));
        CHECK(seeks.size() == 2u && scope.kernel.log().back().op == Op::Seek);
        CHECK(result == (seekBackFailed && want.headerResult == RESULT_OK ? RESULT_READ_FAILED : want.headerResult));
        if (result == RESULT_OK) {
            CHECK(info.width == want.h.width && info.height == want.h.height && info.bitsPerPixel == want.h.bitsPerPixel);
            CHECK(seeks[1].args[1] == want.h.dataOffset && scope.kernel.position(handle) == want.h.dataOffset);
            CHECK(scope.kernel.log().back().op == Op::Seek);
            // Only as far as the header needs.
            CHECK(got < static_cast<size_t>(want.h.dataOffset) + INFO_BLOCK_BYTES);
        }
    }
    scope.kernel.closeHandle(handle);
    CHECK(scope.kernel.problems().empty());
}

void checkLoad(const Bytes& file, const Shape& shape) {
    // The geometry fltInfo would report for the whole file.
    const Reference whole = reference(file);
    const uint32_t rowBytes = whole.fits ? asBits(whole.h.rowStride) : 0;

    tk::Scope scope;
    tk::TestKernel& k = scope.kernel;
    k.addFile(u"f.pnm", file);
    k.allocLimit(kAllocLimit);
    applyFault(k, shape);
    loadh::LoadHost host(u"f.pnm", rowBytes);
    host.failOnStrip = shape.fault == HOST_REFUSES ? shape.nth - 1 : kMaxStrips - 1;
    host.failWith = shape.fault == HOST_REFUSES ? RESULT_READ_FAILED : kHostStop;
    const int32_t result = host.run();

    // The records, the ledger and the handles.
    CHECK(k.problems().empty());
    CHECK(host.strayBitmapBytes().empty());
    CHECK(host.requestUntouched() && host.optionsUntouched());
    const bool hostStopped = !host.deliveries.empty() && static_cast<int>(host.deliveries.size()) - 1 == host.failOnStrip;
    CHECK(result == RESULT_OK || result == RESULT_BAD_FORMAT || result == RESULT_NO_MEMORY ||
          (result == RESULT_OPEN_FAILED && shape.fault == OPEN_FAIL) || (hostStopped && result == host.failWith));

    // The calls: the read block allocated first (before any read), the
    // rewind before any read and no seek after it; releases: read block,
    // strip, file, and nothing after them.
    const std::vector<tk::Call>& log = k.log();
    std::vector<int64_t> blocks;
    for (const tk::Call& c : log)
        if (c.op == Op::Alloc && c.result) blocks.push_back(c.result);
    const std::vector<tk::Call> allocs = k.calls(Op::Alloc);
    if (!allocs.empty()) CHECK(allocs[0].args[1] == FILE_BLOCK_BYTES);
    CHECK(k.count(Op::Seek) <= 1);
    size_t got = 0;
    checkReads(k, FILE_BLOCK_BYTES, &got);
    if (k.count(Op::Open) && k.calls(Op::Open).back().result != FLT_NO_HANDLE) {
        const size_t n = log.size();
        CHECK(log[n - 1].op == Op::Close);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const tk::Call& free = log[n - 1 - blocks.size() + i];
            CHECK(free.op == Op::Free && free.args[0] == blocks[i]);
        }
    }
    if (shape.fault == SEEK_FAIL && k.count(Op::Seek) >= shape.nth) CHECK(result == RESULT_BAD_FORMAT && got == 0);
    // A palette goes to the kernel once, after the read block and before
    // the strip.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].op == Op::SetPalette) {
            CHECK(log[i].args[2] >= 1 && log[i].args[2] <= 256);
            int allocsBefore = 0;
            for (size_t j = 0; j < i; ++j) allocsBefore += log[j].op == Op::Alloc ? 1 : 0;
            CHECK(allocsBefore == 1);
        }
    CHECK(k.count(Op::SetPalette) <= 1);
    // No more blocks than the bytes read need, and one read more to find
    // the end (the kernel's own short reads aside).
    if (shape.chunk == 0 && shape.fault != READ_SHORT)
        CHECK(static_cast<size_t>(k.count(Op::Read)) <= (got + FILE_BLOCK_BYTES - 1) / FILE_BLOCK_BYTES + 1);

    // Strips: consecutive, one row each, first and last flags, passed values.
    const size_t delivered = host.deliveries.size();
    for (size_t r = 0; r < delivered; ++r) {
        const loadh::Delivery& d = host.deliveries[r];
        CHECK(d.firstRow == static_cast<int32_t>(r) && d.rowCount == 1);
        CHECK((d.flags & ~(STRIP_FIRST | STRIP_LAST)) == STRIP_ALWAYS);
        CHECK(((d.flags & STRIP_FIRST) != 0) == (r == 0));
        if (r + 1 < delivered) CHECK((d.flags & STRIP_LAST) == 0);
        CHECK(d.valueA == loadh::kValueA && d.valueB == loadh::kValueB && d.bitmap == &host.bitmap);
        CHECK(d.rowOrder == 1);
        CHECK(blocks.size() == 2 && tk::addressOf(d.strip) == blocks[1]);
    }
    if (delivered && (result == RESULT_OK) != ((host.deliveries.back().flags & STRIP_LAST) != 0))
        CHECK(hostStopped); // the host may refuse the last strip

    if (!readsOnly(shape) && shape.fault != HOST_REFUSES) return;
    // The outcome of the bytes the reads delivered, which are the file's
    // first `got`; short reads are not the end, so without a read that
    // failed those bytes decide as the whole file does.
    const Reference want = reference(prefix(file, got));
    if (shape.fault == NO_FAULT || shape.fault == READ_SHORT) {
        CHECK(want.headerResult == whole.headerResult && want.rows.size() == whole.rows.size());
        CHECK(want.complete == whole.complete);
    }
    if (want.headerResult != RESULT_OK || !want.fits) {
        CHECK(result == RESULT_BAD_FORMAT && delivered == 0 && blocks.size() <= 1);
        return;
    }
    // An 8-bit graymap's palette spans 0..255 as its samples span 0..maxval;
    // a 16-bit graymap's window is 0..maxval.
    const ImageHeader& h = want.h;
    const bool graymap = h.pnmType == 2 || h.pnmType == 5;
    if (graymap && h.bitsPerPixel == 8) {
        const std::vector<PaletteEntry>* palette = k.bitmapPalette(&host.bitmap);
        CHECK(palette && palette->size() == static_cast<size_t>(h.colorCount));
        for (size_t i = 0; palette && i < palette->size(); ++i) {
            const uint32_t level = h.maxValue ? (255u * i + asBits(h.maxValue) / 2) / asBits(h.maxValue) : 0;
            const PaletteEntry& e = (*palette)[i];
            CHECK(e.c[0] == level && e.c[1] == level && e.c[2] == level && e.unused == 0);
        }
    }
    if (graymap && h.bitsPerPixel == 16) CHECK(host.bitmap.grayMaxValue == h.maxValue && host.bitmap.grayHighBit == 15);
    // The strip is the row the header gives, and holds it.
    for (const loadh::Delivery& d : host.deliveries) CHECK(d.stripBlockSize == h.rowStride);
    if (asBits(h.rowStride) > kAllocLimit) {
        CHECK(result == RESULT_NO_MEMORY && delivered == 0);
        return;
    }
    // Every row delivered is the reference's row, padding included (as far
    // as the host copied it): before a failure, a prefix of its rows.
    CHECK(delivered <= want.rows.size());
    for (size_t r = 0; r < delivered; ++r) {
        const Bytes& row = host.deliveries[r].row;
        CHECK(row.size() <= want.rows[r].size() && std::equal(row.begin(), row.end(), want.rows[r].begin()));
    }
    if (shape.fault == HOST_REFUSES && hostStopped) return;
    CHECK(delivered == want.rows.size());
    if (delivered == static_cast<size_t>(kMaxStrips))
        CHECK(result == kHostStop);
    else if (want.complete)
        CHECK(result == RESULT_OK);
    else
        CHECK(result == RESULT_BAD_FORMAT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Shape shape;
    size_t fileSize = size;
    if (size >= 3) {
        fileSize = size - 3;
        const uint8_t chunk = data[fileSize], fault = data[fileSize + 1], nth = data[fileSize + 2];
        // Chunks of at least 2 bytes: the magic is one read of two.
        shape.chunk = chunk == 0 ? 0 : 2 + chunk % 31u;
        shape.fault = static_cast<FaultKind>(fault % 8u);
        shape.nth = 1 + nth % 64;
    }
    const Bytes file(data, data + fileSize);
    checkInfo(file, shape);
    checkLoad(file, shape);
    return 0;
}
