// A recording host for fltSave: the three save callbacks, a bitmap and a
// request filled with sentinel bytes, and a record of every callback call
// with the position it took in the test kernel's call log. Free of
// GoogleTest, so that the unit and interop tests, the fuzz target and the
// benchmarks share it.
//
// The row buffer that saveBegin hands out is malloc'd with exactly
// rowsPerStrip x rowStride bytes, so the sanitizers catch a driver or
// encoder that reads past it.
#ifndef PNM_SAVE_HARNESS_H
#define PNM_SAVE_HARNESS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "abi/filter_abi.h"
#include "pnm/ImageHeader.h"
#include "pnm/wrap.h"
#include "tests/testkernel/testKernel.h"

namespace savehost {

// The record fltSave builds for a save of this variant, as the raster writer
// receives it. maxValue -1 is prepareSave's own: 255 for a pixmap, else 0.
inline ImageHeader saveHeader(int32_t type, int32_t width, int32_t height, int32_t maxValue = -1) {
    ImageHeader h{};
    h.pnmType = type;
    h.width = width;
    h.height = height;
    h.maxValue = maxValue >= 0 ? maxValue : type == 3 || type == 6 ? 255 : 0;
    h.rowOrder = 1;
    h.rowsPerStrip = 1;
    switch (type) {
    case 1: h.bitsPerPixel = 1, h.bytesPerRow = 2 * width; break;
    case 4: h.bitsPerPixel = 1, h.bytesPerRow = (width + 7) / 8; break;
    case 2: h.bitsPerPixel = 8, h.bytesPerRow = 2 * width; break;
    case 5: h.bitsPerPixel = 8, h.bytesPerRow = width; break;
    default: h.bitsPerPixel = 24, h.bytesPerRow = 3 * width; break;
    }
    h.rowStride = asSigned(rowStrideOf(h.bitsPerPixel, width));
    return h;
}

constexpr uint8_t kRequestSentinel = 0xA5;
constexpr uint8_t kBitmapSentinel = 0x5A;
constexpr uint32_t kContext = 0xC0DE5AFE;
constexpr uint32_t kValueA = 0xAAAA0001;
constexpr uint32_t kValueB = 0xBBBB0002;
inline const char16_t kFileName[] = u"saved.pnm";

struct FetchCall {
    int32_t rowIndex;
    int32_t rowsPerStrip;
    uint32_t flags;
    uint32_t context;
    uint32_t valueA, valueB;
    const uint8_t* block;
    const uint8_t* rowBuffer;
    const BitmapDescriptor* bitmap;
    size_t logAt; // kernel calls made before this one
};

struct Host {
    // What the host does.
    std::vector<tk::Bytes> bitmapRows; // by bitmap row index; missing bytes are 0
    int32_t beginResult = RESULT_OK;
    bool changeFlags = false;
    uint32_t newFlags = 0;
    bool nullBlock = false;
    tk::Bytes block = tk::Bytes(11, 0); // bytes 8..10 zero: rows saved as fetched
    int failFetchAt = 0;                // 1-based; 0: never
    int32_t fetchFailure = 0;
    int32_t rowOrderAfterFirstFetch = 0; // non-zero: the host turns the bitmap mid-save
    int32_t heightAfterFirstFetch = -1;  // not negative: likewise its height
    // When set, fills the row buffer for a row index in place of bitmapRows.
    std::function<void(int32_t rowIndex, uint8_t* buffer, uint32_t size)> fill;

    // What happened.
    int beginCount = 0, endCount = 0;
    size_t beginAt = 0, endAt = 0; // kernel calls made before the callback
    int32_t beginBits = 0, beginRowsPerStrip = 0;
    uint32_t beginFlags = 0, beginValueA = 0, beginValueB = 0;
    const BitmapDescriptor* beginBitmap = nullptr;
    std::vector<FetchCall> fetches;
    // saveEnd: the values behind the addresses it received.
    uint32_t endContext = 0, endFlags = 0;
    const uint8_t* endRowBuffer = nullptr;
    const uint8_t* endBlock = nullptr;
    const BitmapDescriptor* endBitmap = nullptr;
    tk::Bytes lastStrip; // the row buffer as saveEnd found it
    bool badRowIndex = false;

    uint8_t* rowBuffer = nullptr;
    uint32_t rowBufferSize = 0;

    ~Host() { std::free(rowBuffer); }
};

inline Host* g_host = nullptr;

inline int32_t FLT_CALL saveBegin(BitmapDescriptor* bitmap, uint32_t* context, int32_t bitsPerPixel, uint32_t* flags,
                                  uint8_t** rowBuffer, int32_t rowsPerStrip, uint32_t valueA, uint32_t valueB,
                                  const uint8_t** block) {
    Host& h = *g_host;
    ++h.beginCount;
    h.beginAt = tk::current().log().size();
    h.beginBitmap = bitmap;
    h.beginBits = bitsPerPixel;
    h.beginRowsPerStrip = rowsPerStrip;
    h.beginFlags = *flags;
    h.beginValueA = valueA;
    h.beginValueB = valueB;
    if (h.changeFlags) *flags = h.newFlags;
    if (h.beginResult != RESULT_OK) return h.beginResult;
    *context = kContext;
    h.rowBufferSize = rowStrideOf(bitsPerPixel, bitmap->width) * static_cast<uint32_t>(rowsPerStrip);
    std::free(h.rowBuffer);
    h.rowBuffer = static_cast<uint8_t*>(std::malloc(h.rowBufferSize ? h.rowBufferSize : 1));
    *rowBuffer = h.rowBuffer;
    *block = h.nullBlock ? nullptr : h.block.data();
    return RESULT_OK;
}

inline int32_t FLT_CALL fetchRows(BitmapDescriptor* bitmap, uint32_t context, uint8_t* rowBuffer, int32_t rowIndex,
                                  int32_t rowsPerStrip, uint32_t flags, uint32_t valueA, uint32_t valueB,
                                  const uint8_t* block) {
    Host& h = *g_host;
    h.fetches.push_back(
        {rowIndex, rowsPerStrip, flags, context, valueA, valueB, block, rowBuffer, bitmap, tk::current().log().size()});
    if (h.failFetchAt == static_cast<int>(h.fetches.size())) return h.fetchFailure;
    if (h.fetches.size() == 1) {
        if (h.rowOrderAfterFirstFetch) bitmap->rowOrder = h.rowOrderAfterFirstFetch;
        if (h.heightAfterFirstFetch >= 0) bitmap->height = h.heightAfterFirstFetch;
    }
    if (h.fill) {
        h.fill(rowIndex, rowBuffer, h.rowBufferSize);
        return RESULT_OK;
    }
    std::memset(rowBuffer, 0, h.rowBufferSize);
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= h.bitmapRows.size()) {
        h.badRowIndex = !h.bitmapRows.empty();
        return RESULT_OK;
    }
    const tk::Bytes& row = h.bitmapRows[static_cast<size_t>(rowIndex)];
    const size_t n = row.size() < h.rowBufferSize ? row.size() : h.rowBufferSize;
    if (n) std::memcpy(rowBuffer, row.data(), n);
    return RESULT_OK;
}

inline int32_t FLT_CALL saveEnd(BitmapDescriptor* bitmap, uint32_t* context, uint32_t* flags, uint8_t** rowBuffer,
                                const uint8_t** block) {
    Host& h = *g_host;
    ++h.endCount;
    h.endAt = tk::current().log().size();
    h.endBitmap = bitmap;
    h.endContext = *context;
    h.endFlags = *flags;
    h.endRowBuffer = *rowBuffer;
    h.endBlock = *block;
    if (h.rowBuffer) h.lastStrip.assign(h.rowBuffer, h.rowBuffer + h.rowBufferSize);
    *flags = 0xDEADDEAD; // never copied into the request
    return 7;            // not examined
}

// One save: the request, the bitmap and the host, with sentinel bytes in
// every byte of the records that the filter must leave alone.
struct Save {
    SaveRequest request;
    BitmapDescriptor bitmap;
    Host host;

    Save(int32_t formatCode, int32_t bitsPerPixel, int32_t width, int32_t height, int32_t rowOrder = 1) {
        std::memset(&request, kRequestSentinel, sizeof request);
        std::memset(&bitmap, kBitmapSentinel, sizeof bitmap);
        request.fileName = kFileName;
        request.bitmap = &bitmap;
        request.bitsPerPixel = bitsPerPixel;
        request.formatCode = formatCode;
        request.flags = 0x0F0F0001;
        request.callbackValueA = kValueA;
        request.callbackValueB = kValueB;
        request.saveBegin = saveBegin;
        request.saveEnd = saveEnd;
        request.fetchRows = fetchRows;
        bitmap.width = width;
        bitmap.height = height;
        bitmap.paletteCount = 0;
        bitmap.rowOrder = rowOrder;
        tk::current().setBitmapPalette(&bitmap, {}); // an empty palette until a test gives one
    }

    // The palette the kernel holds for the bitmap, the bitmap's count saying
    // all of it.
    void setPalette(std::vector<PaletteEntry> entries) {
        bitmap.paletteCount = static_cast<int32_t>(entries.size());
        tk::current().setBitmapPalette(&bitmap, std::move(entries));
    }

    // The image's rows, top row first, placed where the bitmap's row order
    // puts them.
    void setImage(const std::vector<tk::Bytes>& imageRows) {
        const size_t n = imageRows.size();
        host.bitmapRows.assign(n, {});
        for (size_t i = 0; i < n; ++i)
            host.bitmapRows[bitmap.rowOrder == ROW_ORDER_BOTTOM_UP ? n - 1 - i : i] = imageRows[i];
    }

    int32_t run() {
        g_host = &host;
        const int32_t result = fltSave(&request);
        g_host = nullptr;
        return result;
    }
};

// One row's numbers as an independent plain writer puts them: filled
// greedily into lines of at most 70 characters, one blank between two
// numbers of a line, each line ended by LF; nothing for no numbers.
inline std::string plainLines(const std::vector<std::string>& numbers) {
    std::string out, line;
    for (const std::string& n : numbers) {
        if (line.empty()) {
            line = n;
        } else if (line.size() + 1 + n.size() <= 70) {
            line += " " + n;
        } else {
            out += line + "\n";
            line = n;
        }
    }
    return numbers.empty() ? out : out + line + "\n";
}

// A gray ramp 0..top in every component, fourth byte 0.
inline std::vector<PaletteEntry> grayRamp(int top) {
    std::vector<PaletteEntry> p;
    for (int i = 0; i <= top; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        p.push_back({{v, v, v}, 0});
    }
    return p;
}

// The record's bytes that the filter must not touch, compared with the
// sentinel they were filled with; empty when none changed.
template <typename Record>
std::string changedBytes(const Record& r, uint8_t sentinel, std::vector<std::pair<size_t, size_t>> fields) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r);
    std::string out;
    for (size_t i = 0; i < sizeof r; ++i) {
        bool named = false;
        for (const auto& [offset, size] : fields) named = named || (i >= offset && i < offset + size);
        if (!named && bytes[i] != sentinel) out += std::to_string(i) + " ";
    }
    return out;
}

inline std::string requestBytesChanged(const SaveRequest& r) {
    return changedBytes(r, kRequestSentinel,
                        {{offsetof(SaveRequest, fileName), sizeof r.fileName},
                         {offsetof(SaveRequest, bitmap), sizeof r.bitmap},
                         {offsetof(SaveRequest, bitsPerPixel), 4},
                         {offsetof(SaveRequest, formatCode), 4},
                         {offsetof(SaveRequest, flags), 4},
                         {offsetof(SaveRequest, callbackValueA), 4},
                         {offsetof(SaveRequest, callbackValueB), 4},
                         {offsetof(SaveRequest, saveBegin), sizeof r.saveBegin},
                         {offsetof(SaveRequest, saveEnd), sizeof r.saveEnd},
                         {offsetof(SaveRequest, fetchRows), sizeof r.fetchRows}});
}

inline std::string bitmapBytesChanged(const BitmapDescriptor& b) {
    return changedBytes(b, kBitmapSentinel,
                        {{offsetof(BitmapDescriptor, width), 4},
                         {offsetof(BitmapDescriptor, height), 4},
                         {offsetof(BitmapDescriptor, paletteCount), 4},
                         {offsetof(BitmapDescriptor, rowOrder), 4}});
}

} // namespace savehost

#endif // PNM_SAVE_HARNESS_H
