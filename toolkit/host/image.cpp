// The host's side of the filter's three calls (see image.h). The callbacks
// find their call's state through the bitmap record's hostData; every strip
// they are given is bounded by the kernel's block, and every row they are
// asked for must be the next one, before a byte is copied. No exception
// leaves a callback: the filter's frames cannot unwind.
#include "toolkit/host/image.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "pnm/loadedMaxval.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/wrap.h"
#include "toolkit/host/diagnosis.h"
#include "toolkit/host/formats.h"
#include "toolkit/host/progress.h"
#include "toolkit/host/text.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

Outcome failed(int32_t result, const std::string& detail = std::string()) {
    Outcome o;
    o.ok = false;
    o.result = result;
    o.message = describeResult(result) + (detail.empty() ? "" : ": " + detail);
    return o;
}

const char* const kChanged = kChangedWhileRead;

constexpr size_t kHeadBytes = 64 * 1024; // more than any header but one padded with comments

// A file's bytes through a kernel handle.
class HandleBytes : public FileBytes {
public:
    HandleBytes(FltHandle file, uint64_t size) : file_(file), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* to, size_t count) override {
        // Past the size too: a /proc file's size is 0.
        if (hostSeek64(file_, static_cast<int64_t>(offset), SEEK_FROM_START) == -1) return 0;
        size_t done = 0;
        while (done < count) {
            const size_t want = count - done < (1u << 20) ? count - done : (1u << 20);
            const int32_t n = hostRead(file_, to + done, static_cast<uint32_t>(want));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

private:
    FltHandle file_;
    uint64_t size_;
};

// The head of the file through the handle fltInfo read, and what it says:
// the header by other readers' grammar and by the filter's, the latter on
// through the handle when comments carry it past the head.
void readHead(SourceImage* source, FltHandle file) {
    std::vector<uint8_t>& head = source->head;
    head.resize(kHeadBytes);
    const int32_t got = hostSeek64(file, 0, SEEK_FROM_START) == 0 ? hostRead(file, head.data(), kHeadBytes) : -1;
    if (got < 0) {
        head.clear();
        return;
    }
    head.resize(static_cast<size_t>(got));
    source->headRead = true;
    source->headIsWholeFile = head.size() < kHeadBytes; // a read falls short only at the end of the file
    source->standard = readStandardHeader(head.data(), head.size(), source->headIsWholeFile);
    source->filterHeader = readFilterHeader(head.data(), head.size(), source->headIsWholeFile);
    if (source->filterHeader.undecided && source->identified) {
        HandleBytes whole(file, source->identity.size);
        source->filterHeader = readFilterHeader(whole);
    }
}

// The samples above the maxval in the raster of a file that loaded, from
// its bytes: the head, then the rest through a handle of the host's own.
// Raw rasters whose maxval is the largest their samples hold are skipped.
AboveMaxval countAboveMaxval(const InputFile& input, const SourceImage& source) {
    const int32_t format = source.info.formatCode;
    const bool ascii = format == FMT_PGM_ASCII || format == FMT_PPM_ASCII;
    const bool pixmap = format == FMT_PPM_ASCII || format == FMT_PPM_RAW;
    const int32_t bpp = source.bitsPerPixel();
    const bool wide = bpp == 16 || bpp == 48;
    const int32_t maxval = loadedMaxval(!pixmap, source.maxval);
    if (!source.headRead || format == FMT_PBM_ASCII || format == FMT_PBM_RAW || maxval < 0 ||
        (!ascii && static_cast<uint32_t>(maxval) >= (wide ? 65535u : 255u)) || source.width() <= 0 ||
        source.height() <= 0)
        return AboveMaxval();
    const uint64_t samples =
        static_cast<uint64_t>(source.width()) * static_cast<uint64_t>(source.height()) * (pixmap ? 3u : 1u);
    AboveMaxvalCounter counter(ascii, wide, static_cast<uint32_t>(maxval), samples);
    const std::vector<uint8_t>& head = source.head;
    bool more = true;
    if (source.rasterOffset < head.size())
        more = counter.feed(head.data() + source.rasterOffset, head.size() - static_cast<size_t>(source.rasterOffset));
    if (!more || source.headIsWholeFile) return counter.counted();
    const FltHandle file = hostOpen(input.name().c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return counter.counted();
    const uint64_t from = source.rasterOffset > head.size() ? source.rasterOffset : head.size();
    std::vector<uint8_t> block(kHeadBytes);
    if (hostSeek64(file, static_cast<int64_t>(from), SEEK_FROM_START) >= 0) {
        for (int32_t n = 0; more && (n = hostRead(file, block.data(), kHeadBytes)) > 0;)
            more = counter.feed(block.data(), static_cast<size_t>(n));
    }
    hostClose(file);
    return counter.counted();
}

// Runs `look` over the input's bytes; false when they cannot be read.
template <typename Look>
bool withBytes(const InputFile& input, Look look) {
    FileIdentity identity;
    if (!input.identity(&identity)) return false;
    const FltHandle file = hostOpen(input.name().c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return false;
    HandleBytes bytes(file, identity.size);
    look(bytes);
    hostClose(file);
    return true;
}

// The filter's code, named, with what the file's bytes show; the code's
// meaning when they show nothing wrong.
Outcome failedOn(const InputFile& input, int32_t result) {
    std::string cause;
    if (result != RESULT_OPEN_FAILED) withBytes(input, [&](FileBytes& bytes) { cause = diagnoseFile(bytes); });
    Outcome o = failed(result);
    if (!cause.empty()) o.message = resultLabel(result) + ": " + cause;
    return o;
}

// The image as the filter read it: its header's numbers, its raster's start.
PnmLayout filterLayout(const SourceImage& source) {
    const PnmFormat* format = formatOfCode(source.info.formatCode);
    PnmLayout l;
    l.type = format ? format->magic[1] - '0' : 0;
    l.width = static_cast<uint32_t>(source.width() > 0 ? source.width() : 0);
    l.height = static_cast<uint32_t>(source.height() > 0 ? source.height() : 0);
    const int32_t bpp = source.bitsPerPixel();
    l.maxval = bpp == 16 || bpp == 48 ? 65535u : 255u;
    l.rasterOffset = source.rasterOffset;
    return l;
}

// The offset after the filter's image, or false when its raster is cut
// short; `extent`, when given, receives the scan. A P2/P3 raster whose end
// the count above the maxval found is not scanned again.
bool imageEnd(FileBytes& bytes, const SourceImage& source, uint64_t* end, RasterExtent* extent = nullptr) {
    const PnmLayout layout = filterLayout(source);
    if (layout.type == 0) return false;
    if (source.above.ended) {
        *end = source.rasterOffset + source.above.end;
        return true;
    }
    const RasterExtent e = rasterExtent(bytes, layout);
    if (extent) *extent = e;
    *end = e.end;
    return e.status == RasterExtent::COMPLETE;
}

// A row the filter would allocate before it reads a byte: its strip (the
// bitmap row) and its read buffer (the file row), larger than any file
// could back that holds not even one such row, as a 22-byte header that
// declares rows of 256 MiB. Such a load is refused before it starts; below
// kRowBytesAlwaysLoaded the rows that are there are loaded as they are.
constexpr uint64_t kRowBytesAlwaysLoaded = 1u << 20;

Outcome refuseRowsBeyondFile(const InputFile& input, const SourceImage& source) {
    const PnmLayout layout = filterLayout(source);
    if (!source.identified || layout.type == 0 || layout.width == 0 || layout.height == 0) return Outcome();
    const uint64_t fileRow = rowgeometry::fileRowBytes<uint64_t>(
        layout.type, static_cast<uint64_t>(source.bitsPerPixel()), layout.width);
    const uint64_t buffers = source.bitmap.rowStride + fileRow;
    const uint64_t samples = static_cast<uint64_t>(layout.width) * (layout.type == 3 || layout.type == 6 ? 3u : 1u);
    // The least bytes a row takes in the file: a P1 digit a pixel, a P2 or
    // P3 digit and a separator a sample.
    const uint64_t leastRow = isRawType(layout.type) ? rawRowBytes(layout) : layout.type == 1 ? samples : 2 * samples - 1;
    const uint64_t size = source.identity.size;
    const uint64_t there = size > layout.rasterOffset ? size - layout.rasterOffset : 0;
    if (there >= leastRow || buffers < kRowBytesAlwaysLoaded) return Outcome();
    std::string cause;
    withBytes(input, [&](FileBytes& bytes) { cause = diagnoseFile(bytes); });
    if (cause.empty())
        cause = "the file holds " + withCommas(there) + " bytes after the header, not one row of " +
                withCommas(leastRow);
    return refused(cause + "; not loaded: the filter's buffers for one row (" + withCommas(buffers) +
                   " bytes) would outweigh the file");
}

struct LoadState {
    SourceImage* source;
    RowSink* sink;
    Progress* progress;
    bool begun = false;
    std::string cause; // why the host stopped the load, when it did
};

int32_t FLT_CALL deliverRows(uint32_t, BitmapDescriptor* descriptor, uint8_t* strip, int32_t, int32_t firstRow,
                             int32_t rowCount, uint32_t) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || !bitmap->hostData) return HOST_ROW_OUT_OF_RANGE;
    auto* state = static_cast<LoadState*>(bitmap->hostData);
    SourceImage& source = *state->source;
    if (!strip || rowCount < 1 || firstRow != static_cast<int64_t>(source.rowsDelivered)) return HOST_ROW_OUT_OF_RANGE;
    // The filter numbers rows by the header it read itself: rows beyond the
    // height fltInfo reported, or in a block that does not hold the rows
    // the host prepared for, are those of another file.
    const uint32_t stride = bitmap->rowStride;
    uint32_t bytes = 0;
    if (!kernelBlockBytes(strip, &bytes)) {
        state->cause = "the filter delivered rows in a block the kernel did not hand out";
        return HOST_STOPPED;
    }
    if (firstRow + static_cast<int64_t>(rowCount) > source.height() ||
        bytes < static_cast<uint64_t>(rowCount) * stride || (stride ? bytes % stride != 0 : bytes != 0)) {
        state->cause = kChanged;
        return HOST_STOPPED;
    }
    try {
        if (!state->begun) {
            state->begun = true;
            const int32_t begun = state->sink->begin(source);
            if (begun != RESULT_OK) return begun;
        }
        const int32_t stored = state->sink->rows(strip, firstRow, rowCount);
        if (stored != RESULT_OK) return stored;
    } catch (const std::bad_alloc&) {
        state->cause = "not enough memory";
        return HOST_STOPPED;
    } catch (const std::exception& e) { // nothing unwinds through the filter
        state->cause = e.what();
        return HOST_STOPPED;
    }
    source.rowsDelivered += static_cast<uint32_t>(rowCount);
    if (state->progress) state->progress->done(source.rowsDelivered);
    return RESULT_OK;
}

struct SaveState {
    ToolkitBitmap* target;
    RowSource* source;
    Progress* progress;
    std::unique_ptr<uint8_t[]> rowBuffer;
    int32_t bufferRows = 0;
    uint8_t block[16] = {}; // bytes 8..10 zero: rows are saved as they are
    bool inverted = false;  // block[8] set: the filter saves the negative
    int32_t nextRow = 0;
    std::string cause;
};

int32_t FLT_CALL saveBegin(BitmapDescriptor* descriptor, uint32_t* context, int32_t bitsPerPixel, uint32_t*,
                           uint8_t** rowBuffer, int32_t rowsPerStrip, uint32_t, uint32_t, const uint8_t** block) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || !bitmap->hostData) return HOST_BAD_SAVE_SETUP;
    auto* state = static_cast<SaveState*>(bitmap->hostData);
    if (bitsPerPixel != bitmap->bitsPerPixel || rowsPerStrip < 1 || rowsPerStrip > 4096) return HOST_BAD_SAVE_SETUP;
    // A buffer of the host's own: the filter may complement it in place.
    const uint64_t bytes = static_cast<uint64_t>(rowsPerStrip) * bitmap->rowStride;
    if (bytes < SIZE_MAX) state->rowBuffer.reset(new (std::nothrow) uint8_t[bytes ? static_cast<size_t>(bytes) : 1]);
    if (!state->rowBuffer) {
        state->cause = "not enough memory for a row buffer of " + std::to_string(bytes) + " bytes";
        return HOST_STOPPED;
    }
    state->bufferRows = rowsPerStrip;
    *context = 0;
    *rowBuffer = state->rowBuffer.get();
    *block = state->block;
    return RESULT_OK;
}

int32_t FLT_CALL fetchRows(BitmapDescriptor* descriptor, uint32_t, uint8_t* rowBuffer, int32_t rowIndex,
                           int32_t rowsPerStrip, uint32_t, uint32_t, uint32_t, const uint8_t*) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || !bitmap->hostData) return HOST_BAD_SAVE_SETUP;
    auto* state = static_cast<SaveState*>(bitmap->hostData);
    const int32_t height = bitmap->descriptor.height;
    // Rows stream from the load: the save takes them in order, once each.
    if (rowBuffer != state->rowBuffer.get() || rowsPerStrip < 1 || rowsPerStrip > state->bufferRows ||
        rowIndex != state->nextRow || rowIndex >= height)
        return HOST_ROW_OUT_OF_RANGE;
    const int32_t rows = rowsPerStrip < height - rowIndex ? rowsPerStrip : height - rowIndex;
    const size_t stride = bitmap->rowStride;
    int32_t fetched = RESULT_OK;
    try {
        fetched = state->source->fetch(rowBuffer, rowIndex, rows);
    } catch (const std::bad_alloc&) {
        state->cause = "not enough memory";
        fetched = HOST_STOPPED;
    }
    if (fetched != RESULT_OK) return fetched;
    std::memset(rowBuffer + rows * stride, 0, (rowsPerStrip - rows) * stride);
    const int32_t width = bitmap->descriptor.width;
    if (bitmap->bitsPerPixel == 1 && width % 8 != 0) {
        // A P4 row's padding bits are the complement of what the filter
        // encodes: white (1) here, or 0 when the filter inverts first, makes
        // them 0 in the file, as PNM readers write them.
        const uint8_t padding = static_cast<uint8_t>(0xFF >> (width % 8));
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t& last = rowBuffer[r * stride + static_cast<size_t>(width / 8)];
            last = static_cast<uint8_t>(state->inverted ? last & ~padding : last | padding);
        }
    }
    state->nextRow += rows;
    if (state->progress) state->progress->done(static_cast<uint32_t>(state->nextRow));
    return RESULT_OK;
}

int32_t FLT_CALL saveEnd(BitmapDescriptor* descriptor, uint32_t*, uint32_t*, uint8_t** rowBuffer, const uint8_t**) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (bitmap && bitmap->hostData) static_cast<SaveState*>(bitmap->hostData)->rowBuffer.reset();
    if (rowBuffer) *rowBuffer = nullptr;
    return RESULT_OK;
}

} // namespace

Outcome refused(const std::string& cause) {
    Outcome o;
    o.ok = false;
    o.message = cause;
    return o;
}

SourceImage::SourceImage() {
    std::memset(&info, 0, sizeof info);
    toolkitBitmapInit(&bitmap);
}

Outcome describeSource(const FilterEntries& filter, const InputFile& input, SourceImage* source) {
    source->identified = input.identity(&source->identity);
    const FltHandle file = hostOpen(input.name().c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) {
        source->infoResult = RESULT_OPEN_FAILED;
        return failed(RESULT_OPEN_FAILED, whyUnopenable(input.path()));
    }

    LoadOptions options;
    std::memset(&options, 0, sizeof options);
    options.pageNumber = 1;
    InfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.fileInfo = &source->info;
    request.options = &options;
    const int32_t result = filter.info(&request);
    source->infoResult = result;
    // The filter leaves its handle just behind the header it read.
    const int64_t behindHeader = result == RESULT_OK ? hostSeek64(file, 0, SEEK_FROM_CURRENT) : -1;
    readHead(source, file);
    hostClose(file);
    if (result == RESULT_OK) {
        source->rasterOffset =
            behindHeader >= 0 ? static_cast<uint64_t>(behindHeader) : source->filterHeader.end;
        source->maxval = static_cast<int32_t>(source->filterHeader.maxval);
    }
    if (result != RESULT_OK) return failedOn(input, result);
    if (source->countImages)
        withBytes(input, [&](FileBytes& bytes) {
            uint64_t end = 0;
            source->images = imageEnd(bytes, *source, &end) ? imageCount(bytes, end) : 1;
        });
    ToolkitBitmap& b = source->bitmap;
    b.descriptor.width = source->info.width;
    b.descriptor.height = source->info.height;
    b.bitsPerPixel = source->info.bitsPerPixel;
    return Outcome();
}

Outcome describeFile(const FilterEntries& filter, const std::string& path, SourceImage* source) {
    InputFile input;
    std::string error;
    if (!input.open(path, &error)) return refused(error);
    return describeSource(filter, input, source);
}

Outcome refuseEmptyImage(const SourceImage& source) {
    if (source.width() != 0 && source.height() != 0) return Outcome();
    return refused("the image is " + std::to_string(source.width()) + " x " + std::to_string(source.height()) +
                   " pixels: it has no pixels to load, and netpbm refuses such files too");
}

namespace {
Outcome tooWide(int32_t width, int32_t bitsPerPixel) {
    return refused("rows of " + std::to_string(width) + " pixels at " + std::to_string(bitsPerPixel) +
                   " bits are too wide for 32-bit sizes");
}
} // namespace

Outcome rowStrideFor(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t* stride) {
    if (width < 0 || height < 0)
        return refused("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, a negative size");
    // The filter and the kernel size a row in 32 bits: the size must not
    // wrap there.
    const int32_t bits = bitsPerPixel > 0 ? bitsPerPixel : 0;
    const int64_t exact = rowgeometry::exactStride(bits, width);
    if (exact != rowStrideOf(bits, width)) return tooWide(width, bitsPerPixel);
    *stride = static_cast<uint32_t>(exact);
    return Outcome();
}

uint64_t exactImageSize(const FileInfoRecord& info) {
    if (info.width < 0 || info.height < 0 || info.bitsPerPixel < 0) return 0;
    return static_cast<uint64_t>(rowgeometry::exactStride(info.bitsPerPixel, info.width)) *
           static_cast<uint64_t>(info.height);
}

Outcome loadRows(const FilterEntries& filter, const InputFile& input, SourceImage* source, RowSink* sink,
                 Progress* progress) {
    Outcome sized = rowStrideFor(source->width(), source->height(), source->bitsPerPixel(),
                                 &source->bitmap.rowStride);
    // The filter counts a file row's bits in a signed 32-bit size.
    if (sized.ok && static_cast<int64_t>(source->bitsPerPixel()) * source->width() > INT32_MAX)
        sized = tooWide(source->width(), source->bitsPerPixel());
    if (sized.ok) sized = refuseRowsBeyondFile(input, *source);
    if (!sized.ok) return sized;
    LoadOptions options;
    std::memset(&options, 0, sizeof options);
    options.pageNumber = 1;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = input.name().c_str();
    request.bitmap = &source->bitmap.descriptor;
    request.deliverRows = deliverRows;
    request.options = &options;

    LoadState state{source, sink, progress, false, std::string()};
    source->bitmap.hostData = &state;
    source->rowsDelivered = 0;
    source->loadRan = true;
    int32_t result = filter.load(&request);
    source->bitmap.hostData = nullptr;
    if (result == RESULT_OK && !state.begun) result = sink->begin(*source); // no rows
    if (result == RESULT_OK && source->rowsDelivered != static_cast<uint32_t>(source->height())) {
        state.cause = kChanged;
        result = HOST_STOPPED;
    }
    if (result == RESULT_OK) {
        source->above = countAboveMaxval(input, *source);
        withBytes(input, [&](FileBytes& bytes) {
            uint64_t end = 0;
            if (imageEnd(bytes, *source, &end, &source->extent)) source->trailing = trailingBytes(bytes, end);
            source->trailing.atLeast = source->trailing.bytes > 0 && input.cut();
        });
    }
    FileIdentity after;
    if ((source->identified && (!input.identity(&after) || after != source->identity)) || !input.unwritten()) {
        state.cause = kChanged;
        result = HOST_STOPPED;
    }
    if (result == RESULT_OK) return Outcome();
    Outcome o = state.cause.empty() ? failedOn(input, result) : refused(state.cause);
    o.result = result;
    o.message += "; " + std::to_string(source->rowsDelivered) + " of " + std::to_string(source->height()) +
                 " rows delivered";
    return o;
}

Outcome saveRows(const FilterEntries& filter, const std::u16string& name, ToolkitBitmap* target, int32_t formatCode,
                 bool invert, RowSource* source, Progress* progress) {
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = &target->descriptor;
    request.bitsPerPixel = target->bitsPerPixel;
    request.formatCode = formatCode;
    request.saveBegin = saveBegin;
    request.saveEnd = saveEnd;
    request.fetchRows = fetchRows;

    SaveState state;
    state.target = target;
    state.source = source;
    state.progress = progress;
    if (invert) state.block[8] = 1;
    state.inverted = invert;
    target->hostData = &state;
    (void)kernelLastWriteError(); // forget a failure before this save
    const int32_t result = filter.save(&request);
    target->hostData = nullptr;
    if (result == RESULT_OK) return Outcome();
    // The filter reports a failed write as whatever step it was in; the
    // kernel knows the operating system's cause.
    const uint32_t writeError = kernelLastWriteError();
    Outcome o = writeError ? refused(osErrorText(writeError)) : state.cause.empty() ? failed(result) : refused(state.cause);
    o.result = result;
    return o;
}
