// Fuzz target: arbitrary bytes as a PNM file through fltInfo and fltLoad on
// the in-memory kernel. The last three input bytes shape the run: the read
// chunk size, which call to fail (or which strip the host refuses) and its
// index; the rest is the file. Aborts when an invariant breaks: a leak or an
// open handle, a result outside the entry point's set, a host record written
// outside its named fields, releases out of order, strips that disagree
// with the outcome, a success after a failed seek, or a header number out of
// its range (width and height 0 to 2^31 - 1, maxval 0 to 65535). Without
// faults every delivered strip row, padding included, must also equal what a
// plain byte-by-byte decoder of the same rules makes of the file (pixmap
// samples on the full range), and a graymap's palette or gray window must
// span its maxval.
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

// Whether the shape's seek fault struck: a seek that fails ends the call.
bool seekFailed(const tk::TestKernel& k, const Shape& s) { return s.fault == SEEK_FAIL && k.count(Op::Seek) >= s.nth; }

// The header as the load driver completes it; false when readHeader fails.
bool cleanHeader(const Bytes& file, ImageHeader* h) {
    tk::Scope scope;
    const FltHandle handle = scope.kernel.openMemory(file);
    *h = ImageHeader{};
    const bool ok = readHeader(handle, h) == RESULT_OK;
    scope.kernel.closeHandle(handle);
    if (!ok) return false;
    // Larger numbers are refused, never wrapped.
    CHECK(h->width >= 0 && h->height >= 0 && h->maxValue >= 0 && h->maxValue <= 65535);
    if (h->rowsPerStrip < 1) h->rowsPerStrip = 1;
    h->rowStride = asSigned(rowStrideOf(h->bitsPerPixel, h->width));
    const int32_t maxValue = loadedMaxval(h->pnmType == 2 || h->pnmType == 5, h->maxValue);
    if (maxValue != h->maxValue) {
        h->colorCount = 255;
        h->maxValue = maxValue;
    }
    return true;
}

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
    if (seekFailed(scope.kernel, shape)) CHECK(result == RESULT_READ_FAILED);
    // Whatever a fault cut short, the numbers stay in range.
    if (result == RESULT_OK) CHECK(info.width >= 0 && info.height >= 0);
    CHECK(options.pageNumber == (result == RESULT_OK ? 1 : 3));
    CHECK(scope.kernel.count(Op::Alloc) == 0 && scope.kernel.count(Op::Open) == 0 && scope.kernel.count(Op::Close) == 0);
    scope.kernel.closeHandle(handle);
    CHECK(scope.kernel.problems().empty());
}

void checkLoad(const Bytes& file, const Shape& shape) {
    ImageHeader h;
    const bool headerOk = cleanHeader(file, &h);
    const bool fits = headerOk && loadRowsFit(h);
    const uint32_t rowBytes = fits ? asBits(h.rowStride) : 0;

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
    if (seekFailed(k, shape)) CHECK(result == RESULT_BAD_FORMAT);

    // Releases: read buffer, strip buffer, file, and nothing after them.
    const std::vector<tk::Call>& log = k.log();
    std::vector<int64_t> blocks;
    for (const tk::Call& c : log)
        if (c.op == Op::Alloc && c.result) blocks.push_back(c.result);
    if (k.count(Op::Open) && log.size() >= 1 && k.calls(Op::Open).back().result != FLT_NO_HANDLE) {
        const size_t n = log.size();
        CHECK(log[n - 1].op == Op::Close);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const tk::Call& free = log[n - 2 - i];
            CHECK(free.op == Op::Free && free.args[0] == blocks[i]);
        }
    }
    // A palette goes to the kernel once, before the buffers.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].op == Op::SetPalette) {
            CHECK(log[i].args[2] >= 1 && log[i].args[2] <= 256);
            for (size_t j = 0; j < i; ++j) CHECK(log[j].op != Op::Alloc);
        }
    CHECK(k.count(Op::SetPalette) <= 1);

    // Without faults, and with raw rows whole (a chunked read of a raw row is
    // short), the outcome is decided by the file alone. Otherwise a read
    // fault once the header's last number has begun ends the header as the
    // end of file would, so it can read differently from h.
    const bool decided = shape.fault == NO_FAULT && !(shape.chunk != 0 && headerOk && h.pnmType >= 4);
    // Strips: consecutive, one row each, first and last flags, passed values.
    const size_t delivered = host.deliveries.size();
    for (size_t r = 0; r < delivered; ++r) {
        const loadh::Delivery& d = host.deliveries[r];
        CHECK(d.firstRow == static_cast<int32_t>(r) && d.rowCount == 1);
        CHECK((d.flags & ~(STRIP_FIRST | STRIP_LAST)) == STRIP_ALWAYS);
        CHECK(((d.flags & STRIP_FIRST) != 0) == (r == 0));
        if (r + 1 < delivered) CHECK((d.flags & STRIP_LAST) == 0);
        if (decided) CHECK(((d.flags & STRIP_LAST) != 0) == (static_cast<int64_t>(r) + 1 == h.height));
        CHECK(d.valueA == loadh::kValueA && d.valueB == loadh::kValueB && d.bitmap == &host.bitmap);
        CHECK(d.rowOrder == 1);
        CHECK(!blocks.empty() && tk::addressOf(d.strip) == blocks[0]);
    }
    if (delivered && (result == RESULT_OK) != ((host.deliveries.back().flags & STRIP_LAST) != 0))
        CHECK(hostStopped); // the host may refuse the last strip

    if (!decided) return;
    if (!headerOk || !fits) {
        CHECK(result == RESULT_BAD_FORMAT && delivered == 0 && blocks.empty());
        return;
    }
    // An 8-bit graymap's palette spans 0..255 as its samples span 0..maxval;
    // a 16-bit graymap's window is 0..maxval.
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
    // The host's row is the stride fltInfo reports, and the strip holds it.
    for (const loadh::Delivery& d : host.deliveries) CHECK(d.stripBlockSize == h.rowStride);
    if (asBits(h.rowStride) > kAllocLimit || asBits(h.bytesPerRow) > kAllocLimit) {
        CHECK(result == RESULT_NO_MEMORY && delivered == 0);
        return;
    }
    size_t pos = static_cast<size_t>(h.dataOffset);
    if (pos > file.size()) pos = file.size();
    const size_t rows = h.height > 0 ? static_cast<size_t>(h.height) : 0;
    size_t good = 0;
    refrows::RefRow ref;
    for (; good < rows && good < static_cast<size_t>(kMaxStrips); ++good) {
        if (!refrows::refRow(file, &pos, h, &ref)) break;
        CHECK(good < delivered);
        // The driver clears the strip, so every byte the row does not define is 0.
        CHECK(host.deliveries[good].row == ref.data);
    }
    CHECK(delivered == good);
    if (good == static_cast<size_t>(kMaxStrips))
        CHECK(result == kHostStop);
    else if (good == rows)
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
