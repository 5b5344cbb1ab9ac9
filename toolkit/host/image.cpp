// Loading, converting and saving the host's images (see image.h). The
// filter's callbacks find their command's state through the bitmap record's
// hostData; every strip they are given or asked for is checked against the
// host's own bitmap before a byte is copied.
#include "toolkit/host/image.h"

#include <cstring>
#include <new>
#include <vector>

#include "pnm/pnmBytes.h"
#include "toolkit/hostkernel/toolkitKernel.h"
#include "toolkit/host/progress.h"
#include "toolkit/host/text.h"

namespace {

Outcome failed(int32_t result, const std::string& detail = std::string()) {
    Outcome o;
    o.ok = false;
    o.result = result;
    o.message = describeResult(result) + (detail.empty() ? "" : ": " + detail);
    return o;
}

Outcome refused(const std::string& cause) {
    Outcome o;
    o.ok = false;
    o.message = cause;
    return o;
}

// The file's bytes from the start, served in blocks.
class ByteReader {
public:
    explicit ByteReader(FltHandle file) : file_(file) { (void)hostSeek64(file, 0, SEEK_FROM_START); }
    bool next(uint8_t* byte) {
        if (at_ == got_ && !refill()) return false;
        *byte = buffer_[at_++];
        return true;
    }
    bool peek(uint8_t* byte) {
        if (at_ == got_ && !refill()) return false;
        *byte = buffer_[at_];
        return true;
    }

private:
    bool refill() {
        const int32_t n = hostRead(file_, buffer_, sizeof buffer_);
        at_ = 0;
        got_ = n > 0 ? static_cast<uint32_t>(n) : 0;
        return got_ > 0;
    }
    FltHandle file_;
    uint8_t buffer_[4096];
    uint32_t at_ = 0, got_ = 0;
};

// The maxval as the filter's header reader reads it: comments anywhere
// after the magic, one whitespace byte ends the width and the height, a run
// of LF bytes may follow the height, the next whitespace ends the maxval.
// The number wraps at 32 bits as the reader's does.
int32_t headerMaxval(FltHandle file) {
    ByteReader in(file);
    uint8_t b = 0;
    if (!in.next(&b) || !in.next(&b)) return 0;
    enum { BEFORE_WIDTH, WIDTH, HEIGHT, MAXVAL } state = BEFORE_WIDTH;
    uint32_t maxval = 0;
    while (in.next(&b)) {
        if (b == '#') {
            while (in.next(&b) && b != '\n') {
            }
        } else if (isDigit(b)) {
            if (state == BEFORE_WIDTH) state = WIDTH;
            if (state == MAXVAL) maxval = maxval * 10u + (b - '0');
        } else if (!isPnmSpace(b)) {
            break;
        } else if (state == WIDTH) {
            state = HEIGHT;
        } else if (state == HEIGHT) {
            state = MAXVAL;
            while (in.peek(&b) && b == '\n') in.next(&b);
        } else if (state == MAXVAL) {
            break;
        }
    }
    int32_t value = 0;
    std::memcpy(&value, &maxval, sizeof value); // the reader's wrapped signed value
    return value;
}

int32_t clampTo(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// What deliverRows and the save callbacks find through bitmap.hostData.
struct LoadState {
    HostImage* image;
    Progress* progress;
};

struct SaveState {
    const HostImage* image;
    Progress* progress;
    std::unique_ptr<uint8_t[]> rowBuffer;
    int32_t bufferRows = 0;
    uint8_t block[16] = {}; // bytes 8..10 zero: rows are saved as they are
    bool inverted = false;  // block[8] set: the filter complements every row
    uint32_t rowsFetched = 0;
};

int32_t FLT_CALL deliverRows(uint32_t, BitmapDescriptor* descriptor, uint8_t* strip, int32_t, int32_t firstRow,
                             int32_t rowCount, uint32_t) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || !bitmap->hostData || !strip) return HOST_ROW_OUT_OF_RANGE;
    auto* state = static_cast<LoadState*>(bitmap->hostData);
    const int64_t height = bitmap->descriptor.height;
    if (firstRow < 0 || rowCount < 0 || firstRow + static_cast<int64_t>(rowCount) > height)
        return HOST_ROW_OUT_OF_RANGE;
    std::memcpy(state->image->row(firstRow), strip, static_cast<size_t>(rowCount) * bitmap->rowStride);
    state->image->rowsDelivered += static_cast<uint32_t>(rowCount);
    state->progress->rowsDone(state->image->rowsDelivered);
    return RESULT_OK;
}

int32_t FLT_CALL saveBegin(BitmapDescriptor* descriptor, uint32_t* context, int32_t bitsPerPixel, uint32_t*,
                           uint8_t** rowBuffer, int32_t rowsPerStrip, uint32_t, uint32_t, const uint8_t** block) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || !bitmap->hostData) return HOST_BAD_SAVE_SETUP;
    auto* state = static_cast<SaveState*>(bitmap->hostData);
    if (bitsPerPixel != bitmap->bitsPerPixel || rowsPerStrip < 1 || rowsPerStrip > 4096) return HOST_BAD_SAVE_SETUP;
    // A buffer of the host's own, never the bitmap's rows: the filter may
    // complement it in place.
    const size_t bytes = static_cast<size_t>(rowsPerStrip) * bitmap->rowStride;
    state->rowBuffer.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
    if (!state->rowBuffer) return RESULT_NO_MEMORY;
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
    if (rowBuffer != state->rowBuffer.get() || rowsPerStrip < 1 || rowsPerStrip > state->bufferRows ||
        rowIndex < 0 || rowIndex >= height)
        return HOST_ROW_OUT_OF_RANGE;
    const int32_t rows = rowsPerStrip < height - rowIndex ? rowsPerStrip : height - rowIndex;
    const size_t stride = bitmap->rowStride;
    std::memcpy(rowBuffer, state->image->row(rowIndex), rows * stride);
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
    state->rowsFetched += static_cast<uint32_t>(rows);
    state->progress->rowsDone(state->rowsFetched);
    return RESULT_OK;
}

int32_t FLT_CALL saveEnd(BitmapDescriptor* descriptor, uint32_t*, uint32_t*, uint8_t** rowBuffer, const uint8_t**) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (bitmap && bitmap->hostData) static_cast<SaveState*>(bitmap->hostData)->rowBuffer.reset();
    if (rowBuffer) *rowBuffer = nullptr;
    return RESULT_OK;
}

// One row of any loaded image as 8-bit samples: three per pixel, or one per
// pixel when `gray`; `m8` is the largest value such a sample stands for.
struct RowReader {
    const HostImage& image;
    bool gray;
    int32_t m8;
    uint32_t maxval16; // the scale of 16-bit samples

    explicit RowReader(const HostImage& source)
        : image(source),
          gray(source.bitsPerPixel() <= 16),
          m8(255),
          maxval16(source.maxval > 0 ? static_cast<uint32_t>(source.maxval) : 1u) {
        if (source.bitsPerPixel() == 8) m8 = paletteMaxval(source);
        if (source.bitsPerPixel() == 24) m8 = clampTo(source.maxval, 0, 255);
    }

    uint8_t scaled(const uint8_t* sample) const {
        const uint32_t v = image.lowByteFirst() ? sample[0] | sample[1] << 8 : sample[0] << 8 | sample[1];
        const uint64_t limited = v < maxval16 ? v : maxval16;
        return static_cast<uint8_t>((limited * 255 + maxval16 / 2) / maxval16);
    }

    void read(int32_t y, uint8_t* out) const {
        const uint8_t* in = image.row(y);
        const int32_t w = image.width();
        switch (image.bitsPerPixel()) {
        case 1:
            for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x) out[x] = in[x] < m8 ? in[x] : static_cast<uint8_t>(m8);
            break;
        case 16:
            for (int32_t x = 0; x < w; ++x) out[x] = scaled(in + 2 * x);
            break;
        case 24:
            for (int32_t i = 0; i < 3 * w; ++i) out[i] = in[i] < m8 ? in[i] : static_cast<uint8_t>(m8);
            break;
        default: // 48
            for (int32_t i = 0; i < 3 * w; ++i) out[i] = scaled(in + 2 * i);
            break;
        }
    }
};

uint8_t luma(const uint8_t* rgb) {
    return static_cast<uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

} // namespace

HostImage::HostImage() {
    toolkitBitmapInit(&bitmap);
    std::memset(&info, 0, sizeof info);
}

int32_t paletteMaxval(const HostImage& image) {
    const ToolkitBitmap& b = image.bitmap;
    const int32_t count = clampTo(b.descriptor.paletteCount, 0, FLT_MAX_PALETTE);
    if (count == 0) return clampTo(image.maxval, 0, 255);
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i)
        for (uint8_t c : b.palette[i].c) largest = c > largest ? c : largest;
    return largest;
}

Outcome describeFile(const FilterEntries& filter, const std::string& path, FileInfoRecord* info, int32_t* maxval) {
    std::u16string name;
    if (!utf8ToUtf16(path, &name)) return refused("the name is not valid UTF-8");
    const FltHandle file = hostOpen(name.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return failed(RESULT_OPEN_FAILED, whyUnopenable(path));

    LoadOptions options;
    std::memset(&options, 0, sizeof options);
    options.pageNumber = 1;
    InfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.fileInfo = info;
    request.options = &options;
    const int32_t result = filter.info(&request);
    const int32_t format = info->formatCode;
    *maxval = 0;
    if (result == RESULT_OK && format != FMT_PBM_ASCII && format != FMT_PBM_RAW) *maxval = headerMaxval(file);
    hostClose(file);
    return result == RESULT_OK ? Outcome() : failed(result);
}

Outcome allocateImage(HostImage* image, int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (width < 0 || height < 0) return refused("the image is " + std::to_string(width) + " x " +
                                                std::to_string(height) + " pixels, a negative size");
    const uint64_t stride = (static_cast<uint64_t>(bitsPerPixel) * static_cast<uint64_t>(width) + 31) / 32 * 4;
    const uint64_t bytes = stride * static_cast<uint64_t>(height);
    if (bytes > kMaxImageBytes)
        return refused(std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                       std::to_string(bitsPerPixel) + " bits would take " + std::to_string(bytes >> 20) +
                       " MiB; the host holds at most " + std::to_string(kMaxImageBytes >> 20) + " MiB");
    image->storage.reset(new (std::nothrow) uint8_t[bytes ? static_cast<size_t>(bytes) : 1]());
    if (!image->storage) return refused("not enough memory for " + std::to_string(bytes >> 20) + " MiB of pixels");
    ToolkitBitmap& b = image->bitmap;
    b.descriptor.width = width;
    b.descriptor.height = height;
    b.bitsPerPixel = bitsPerPixel;
    b.rowStride = static_cast<uint32_t>(stride);
    b.pixels = image->storage.get();
    return Outcome();
}

Outcome loadImage(const FilterEntries& filter, const std::string& path, HostImage* image) {
    Outcome o = describeFile(filter, path, &image->info, &image->maxval);
    if (!o.ok) return o;
    const FileInfoRecord& info = image->info;
    o = allocateImage(image, info.width, info.height, info.bitsPerPixel);
    if (!o.ok) return o;

    std::u16string name;
    utf8ToUtf16(path, &name); // describeFile checked it
    LoadOptions options;
    std::memset(&options, 0, sizeof options);
    options.pageNumber = 1;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = &image->bitmap.descriptor;
    request.deliverRows = deliverRows;
    request.options = &options;

    Progress progress("loading", path, static_cast<uint64_t>(image->bitmap.rowStride) * info.height,
                      static_cast<uint32_t>(info.height));
    LoadState state{image, &progress};
    image->bitmap.hostData = &state;
    image->rowsDelivered = 0;
    const int32_t result = filter.load(&request);
    image->bitmap.hostData = nullptr;
    return result == RESULT_OK ? Outcome() : failed(result);
}

Outcome convertImage(const HostImage& source, int32_t bitsPerPixel, HostImage* target) {
    Outcome o = allocateImage(target, source.width(), source.height(), bitsPerPixel);
    if (!o.ok) return o;
    const RowReader reader(source);
    const int32_t w = source.width();
    std::vector<uint8_t> samples(3 * static_cast<size_t>(w) + 1);
    const int32_t m8 = reader.m8;
    for (int32_t y = 0; y < source.height(); ++y) {
        reader.read(y, samples.data());
        uint8_t* out = target->row(y);
        if (bitsPerPixel == 24) {
            if (!reader.gray) std::memcpy(out, samples.data(), 3 * static_cast<size_t>(w));
            for (int32_t x = 0; reader.gray && x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = samples[x];
            continue;
        }
        if (!reader.gray)
            for (int32_t x = 0; x < w; ++x) samples[x] = luma(&samples[3 * static_cast<size_t>(x)]);
        if (bitsPerPixel == 8) {
            std::memcpy(out, samples.data(), static_cast<size_t>(w));
            continue;
        }
        // 1 bit: white above mid-gray; the rows were zeroed, so set bits only.
        for (int32_t x = 0; x < w; ++x)
            if (2 * samples[x] > m8) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | 0x80 >> (x & 7));
    }

    target->maxval = bitsPerPixel == 1 ? 1 : m8;
    PaletteEntry palette[FLT_MAX_PALETTE] = {};
    int32_t count = 0;
    if (bitsPerPixel == 8) {
        count = m8 + 1;
        for (int32_t i = 0; i < count; ++i)
            palette[i].c[0] = palette[i].c[1] = palette[i].c[2] = static_cast<uint8_t>(i);
    } else if (bitsPerPixel == 1) {
        count = 2;
        palette[1].c[0] = palette[1].c[1] = palette[1].c[2] = 255;
    }
    if (count > 0) hostSetPalette(&target->bitmap.descriptor, palette, count);
    return Outcome();
}

Outcome saveImage(const FilterEntries& filter, HostImage& image, const std::string& path, int32_t formatCode,
                  bool invert) {
    std::u16string name;
    if (!utf8ToUtf16(path, &name)) return refused("the name is not valid UTF-8");
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = name.c_str();
    ToolkitBitmap& bitmap = image.bitmap;
    request.bitmap = &bitmap.descriptor;
    request.bitsPerPixel = image.bitsPerPixel();
    request.formatCode = formatCode;
    request.saveBegin = saveBegin;
    request.saveEnd = saveEnd;
    request.fetchRows = fetchRows;

    Progress progress("saving", path, static_cast<uint64_t>(bitmap.rowStride) * image.height(),
                      static_cast<uint32_t>(image.height()));
    SaveState state;
    state.image = &image;
    state.progress = &progress;
    if (invert) state.block[8] = 1;
    state.inverted = invert;
    bitmap.hostData = &state;
    const int32_t result = filter.save(&request);
    bitmap.hostData = nullptr;
    return result == RESULT_OK ? Outcome() : failed(result);
}
