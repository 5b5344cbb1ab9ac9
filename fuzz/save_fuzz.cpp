// Fuzz target: fltSave with arbitrary request fields and rows on the
// in-memory kernel. The first kParamBytes input bytes choose the format
// code, bits per pixel, width, height, row order, palette count, flags, the
// block, saveBegin's result and one kernel or host fault; the rest feeds the
// palette entries and the rows the host hands out. Aborts when an invariant
// breaks: a leak or an open handle, saveEnd not called exactly once after
// saveBegin, releases out of order, a result outside the allowed set, a
// host record written outside its named fields, a refused geometry that
// reached a callback (or a fitting one refused), the host's row buffer or
// block read out of bounds (both are malloc'd exactly), a seek after the
// header's write, a pixmap header that does not say 255, or, without
// faults, a file that differs from what a plain encoder of the same rules
// writes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi/filter_abi.h"
#include "fuzz/fuzzCheck.h"
#include "pnm/wrap.h"
#include "tests/testkernel/testKernel.h"
#include "tests/support/saveHarness.h"

namespace {

using tk::Bytes;
using tk::Op;

constexpr size_t kParamBytes = 48; // decode() reads 42 of them
constexpr uint32_t kAllocLimit = 16u << 20;
constexpr uint64_t kWorkBytes = 64u << 10; // row bytes the host hands out before it stops the save
constexpr int32_t kHostStop = -100;
constexpr int32_t kFetchFailure = -101;
constexpr int32_t kBeginFailure = -102;


struct Reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
};

constexpr int32_t kEdgeWidths[] = {0,          1,          7,         8,          9,         31,       33,
                                   178956971,  1431655766, 0x40000000, 536870908,  536870907, INT32_MAX, INT32_MAX - 7,
                                   -1,         -8,         INT32_MIN, 1073741823, 1073741824, 715827882, 715827883};

enum Fault { NONE, ALLOC, OPEN, WRITE_SHORT, WRITE_ERROR, SEEK, PALETTE, FETCH, FAULT_COUNT };

struct Params {
    int32_t format, bits, width, height, rowOrder, paletteCount;
    uint32_t flags, newFlags;
    bool changeFlags, nullName;
    int blockKind;
    uint8_t blockBytes[11];
    bool beginFails;
    Fault fault;
    int nth;
    uint8_t shortCount;
};

Params decode(Reader& r) {
    Params p{};
    p.format = 100 + r.u8() % 10; // 100..109: the six and their neighbours
    const uint8_t bitsSel = r.u8();
    const int32_t natural = p.format <= 103 ? 1 : p.format <= 105 ? 8 : 24;
    switch (bitsSel % 6) {
    case 0:
    case 1: p.bits = natural; break;
    case 2: p.bits = 1; break;
    case 3: p.bits = 8; break;
    case 4: p.bits = 24; break;
    default: p.bits = static_cast<int8_t>(bitsSel); break;
    }
    const uint8_t widthSel = r.u8();
    const uint32_t widthRaw = r.u32();
    switch (widthSel % 5) {
    case 0:
    case 1: p.width = static_cast<int32_t>(widthRaw % 40); break;
    case 2: p.width = static_cast<int32_t>(widthRaw % 5000); break;
    case 3: p.width = kEdgeWidths[widthRaw % (sizeof kEdgeWidths / sizeof kEdgeWidths[0])]; break;
    default: p.width = asSigned(widthRaw); break;
    }
    const uint8_t heightSel = r.u8();
    const uint32_t heightRaw = r.u32();
    p.height = heightSel % 4 == 3 ? asSigned(heightRaw) : static_cast<int32_t>(heightRaw % 24);
    const uint8_t orderSel = r.u8();
    p.rowOrder = orderSel % 3 == 0 ? int32_t{ROW_ORDER_BOTTOM_UP} : orderSel % 3 == 1 ? int32_t{ROW_ORDER_TOP_DOWN} : int32_t{orderSel};
    const uint8_t paletteSel = r.u8();
    const uint32_t paletteRaw = r.u32();
    switch (paletteSel % 5) {
    case 0: p.paletteCount = 0; break;
    case 1: p.paletteCount = static_cast<int32_t>(paletteRaw % 257); break;
    case 2: p.paletteCount = 256; break;
    case 3: p.paletteCount = 256 + static_cast<int32_t>(paletteRaw % 100); break;
    default: p.paletteCount = asSigned(paletteRaw); break;
    }
    p.flags = r.u32();
    const uint8_t misc = r.u8();
    p.changeFlags = misc & 1;
    p.nullName = (misc & 0xFE) == 0xFE;
    p.beginFails = (misc >> 1 & 7) == 7;
    p.newFlags = r.u32();
    p.blockKind = r.u8() % 4;
    for (uint8_t& b : p.blockBytes) b = r.u8() & (p.blockKind == 2 ? 1 : 0xFF);
    const uint8_t faultSel = r.u8();
    p.fault = static_cast<Fault>(faultSel % 16 < FAULT_COUNT ? faultSel % 16 : NONE);
    p.nth = 1 + r.u8() % 24;
    p.shortCount = r.u8();
    return p;
}

// A failure code of the palette read, apart from every code the filter has.
int32_t paletteFailure(const Params& p) { return p.shortCount & 1 ? 0 : -200 - p.shortCount; }

void arrange(tk::TestKernel& k, const Params& p) {
    switch (p.fault) {
    case ALLOC: k.fail(Op::Alloc, p.nth, 0); break;
    case OPEN: k.fail(Op::Open, p.nth, -1); break;
    case WRITE_SHORT: k.fail(Op::Write, p.nth, p.shortCount); break;
    case WRITE_ERROR: k.fail(Op::Write, p.nth, -1); break;
    case SEEK: k.fail(Op::Seek, p.nth, -1); break;
    case PALETTE: k.fail(Op::GetPalette, p.nth, paletteFailure(p)); break;
    default: break;
    }
}

int pnmTypeOf(int32_t format) {
    static const int types[] = {1, 4, 2, 5, 3, 6};
    return format >= FMT_PBM_ASCII && format <= FMT_PPM_RAW ? types[format - FMT_PBM_ASCII] : 0;
}

// Whether the height is not negative and every size a row relies on is
// exact in 32 bits, worked out in 64.
bool geometryFits(int type, int32_t bits, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    const int64_t w = width;
    if (bits * w + 31 > UINT32_MAX) return false; // the stride's sum wraps
    const int64_t stride = (bits * w + 31) / 32 * 4;
    int64_t bytesPerRow = 0;
    switch (type) {
    case 1:
    case 2: bytesPerRow = 2 * w; break;
    case 4: bytesPerRow = (w + 7) / 8; if (w + 7 > INT32_MAX) return false; break;
    case 5: bytesPerRow = w; break;
    default: bytesPerRow = 3 * w; break;
    }
    return stride <= INT32_MAX && bytesPerRow <= INT32_MAX;
}

// The host's row for a bitmap row index: bytes of the input, from a place
// the index decides.
void hostRow(const Bytes& data, int32_t rowIndex, uint8_t* buffer, uint32_t size) {
    if (data.empty()) {
        if (size) std::memset(buffer, 0, size);
        return;
    }
    size_t from = (static_cast<size_t>(asBits(rowIndex)) * 131) % data.size();
    for (uint32_t done = 0; done < size;) {
        const size_t n = std::min<size_t>(size - done, data.size() - from);
        std::memcpy(buffer + done, data.data() + from, n);
        done += static_cast<uint32_t>(n);
        from = 0;
    }
}

std::string pad3(uint32_t v) {
    std::string s = std::to_string(v);
    while (s.size() < 3) s = "0" + s;
    return s;
}

// The gray value an entry stands for: its component when the three agree,
// else its luma.
uint32_t grayValue(const PaletteEntry& e) {
    if (e.c[0] == e.c[1] && e.c[1] == e.c[2]) return e.c[0];
    return (299u * e.c[0] + 587u * e.c[1] + 114u * e.c[2] + 500u) / 1000u;
}

// The file a plain encoder of the same rules writes for a save that ran to
// its end.
Bytes reference(const Params& p, int type, const Bytes& data, const std::vector<PaletteEntry>& palette, bool invert) {
    const uint32_t stride = rowStrideOf(p.bits, p.width);
    const uint32_t width = asBits(p.width);
    std::string raster;
    // A pixmap's bytes are 0..255 intensities. A graymap writes each pixel's
    // gray value under maxval 255, or, when the palette is exactly the ramp
    // (255 i + M/2) / M of M + 1 entries, maxval M and the pixels as they
    // are, or for the plain ramp 0..K (K >= 1) maxval K; a pixel past the palette is
    // the maxval. A bitmap whose entry 0 is the brighter is complemented.
    const int32_t n = std::min(std::max(p.paletteCount, 0), 256);
    uint32_t maxval = 255;
    std::vector<uint32_t> value(256);
    bool complement = false;
    if (type == 2 || type == 5) {
        bool ramp = n >= 2;
        for (int32_t i = 0; i < n && ramp; ++i) {
            const uint32_t level = (255u * i + (n - 1) / 2) / (n - 1);
            ramp = palette[i].c[0] == level && palette[i].c[1] == level && palette[i].c[2] == level;
        }
        bool plain = true;
        for (int32_t i = 0; i < n; ++i)
            plain = plain && palette[i].c[0] == i && palette[i].c[1] == i && palette[i].c[2] == i;
        maxval = 0;
        for (int32_t i = 0; i < n; ++i) {
            value[i] = ramp ? i : grayValue(palette[i]);
            maxval = std::max(maxval, value[i]);
        }
        if (!ramp && (!plain || maxval == 0)) maxval = 255;
        for (int32_t i = n; i < 256; ++i) value[i] = maxval;
    }
    if ((type == 1 || type == 4) && n >= 2) complement = grayValue(palette[0]) > grayValue(palette[1]);
    std::vector<uint8_t> row(stride);
    for (int32_t y = 0; y < p.height; ++y) {
        const int32_t index = p.rowOrder == ROW_ORDER_BOTTOM_UP ? p.height - 1 - y : y;
        hostRow(data, index, row.data(), stride);
        if (type == 2 || type == 5)
            for (uint8_t& b : row) b = static_cast<uint8_t>(invert ? maxval - value[b] : value[b]);
        else if (invert != complement)
            for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
        switch (type) {
        case 1:
            for (uint32_t x = 0; x < width; ++x) {
                raster += (row[x / 8] >> (7 - x % 8) & 1) ? '0' : '1';
                if ((x + 1) % 70 == 0 || x + 1 == width) raster += '\n';
            }
            break;
        case 4:
            for (uint32_t x = 0; x < (width + 7) / 8; ++x) raster += static_cast<char>(~row[x]);
            break;
        case 5:
        case 6:
            for (uint32_t x = 0; x < width * (type == 6 ? 3 : 1); ++x) raster += static_cast<char>(row[x]);
            break;
        default: {
            std::vector<std::string> numbers;
            for (uint32_t x = 0; x < width * (type == 3 ? 3 : 1); ++x) numbers.push_back(std::to_string(row[x]));
            raster += savehost::plainLines(numbers);
            break;
        }
        }
    }
    std::string text = "P" + std::to_string(type) + "\n# Quorvantix\n" + std::to_string(width) + " " +
                       std::to_string(p.height) + "\n";
    if (type != 1 && type != 4) text += pad3(maxval) + "\n";
    text += raster;
    return Bytes(text.begin(), text.end());
}

long indexOf(const tk::TestKernel& k, Op op) {
    for (size_t i = 0; i < k.log().size(); ++i)
        if (k.log()[i].op == op) return static_cast<long>(i);
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    Reader r{input, size};
    const Params p = decode(r);
    r.at = kParamBytes;
    const Bytes data(input + std::min(size, kParamBytes), input + size);

    tk::Scope scope;
    tk::TestKernel& k = scope.kernel;
    k.allocLimit(kAllocLimit);

    savehost::Save save(p.format, p.bits, p.width, p.height, p.rowOrder);
    if (p.nullName) save.request.fileName = nullptr;
    save.request.flags = p.flags;
    save.bitmap.paletteCount = p.paletteCount;
    // The kernel holds as many entries as the bitmap says, up to 356.
    std::vector<PaletteEntry> palette(static_cast<size_t>(std::min(std::max(p.paletteCount, 0), 356)));
    for (size_t i = 0; i < palette.size(); ++i)
        for (int c = 0; c < 4; ++c)
            reinterpret_cast<uint8_t*>(&palette[i])[c] = data.empty() ? 0 : data[(i * 4 + c) % data.size()];
    k.setBitmapPalette(&save.bitmap, palette);

    savehost::Host& host = save.host;
    host.changeFlags = p.changeFlags;
    host.newFlags = p.newFlags;
    if (p.beginFails) host.beginResult = kBeginFailure;
    // The block: null, or exactly 11 malloc'd bytes.
    host.nullBlock = p.blockKind == 0;
    host.block.assign(p.blockBytes, p.blockBytes + 11);
    if (p.blockKind == 1) std::fill(host.block.begin(), host.block.end(), 0);
    host.fill = [&data](int32_t index, uint8_t* buffer, uint32_t n) { hostRow(data, index, buffer, n); };

    const int type = pnmTypeOf(p.format);
    const int32_t natural = type == 1 || type == 4 ? 1 : type == 2 || type == 5 ? 8 : 24;
    const bool requestValid = type != 0 && p.bits == natural;
    const bool fits = requestValid && geometryFits(type, p.bits, p.width, p.height);
    // The host stops a save that would hand out more than kWorkBytes.
    const uint64_t stride = fits ? rowStrideOf(p.bits, p.width) : 0;
    const int maxStrips = static_cast<int>(std::min<uint64_t>(kWorkBytes / std::max<uint64_t>(stride, 1) + 1, 256));
    host.failFetchAt = p.fault == FETCH ? std::min(p.nth, maxStrips) : maxStrips;
    host.fetchFailure = p.fault == FETCH && p.nth <= maxStrips ? kFetchFailure : kHostStop;
    arrange(k, p);

    const int32_t result = save.run();

    // The ledger, the handles, the bracket and the host's records.
    CHECK(k.problems().empty());
    CHECK(host.endCount == host.beginCount && host.beginCount <= 1);
    CHECK(savehost::requestBytesChanged(save.request).empty());
    CHECK(savehost::bitmapBytesChanged(save.bitmap).empty());
    CHECK(save.request.flags == (host.beginCount && p.changeFlags ? p.newFlags : p.flags));
    if (host.beginCount) {
        const long alloc = indexOf(k, Op::Alloc), release = indexOf(k, Op::Free), open = indexOf(k, Op::Open),
                   close = indexOf(k, Op::Close);
        CHECK(alloc >= 0 && alloc < static_cast<long>(host.beginAt));
        CHECK(release >= static_cast<long>(host.endAt));
        if (close >= 0) CHECK(open < close && close < static_cast<long>(host.endAt));
    } else {
        CHECK(host.fetches.empty() && indexOf(k, Op::Open) < 0);
    }

    // What the result may be, and what must have happened before it.
    const bool palettesRead = type == 1 || type == 2 || type == 4 || type == 5;
    switch (result) {
    case RESULT_NO_FILE_NAME: CHECK(p.nullName && k.log().size() == 1); break;
    case RESULT_BITS_UNSUPPORTED:
        CHECK(!fits && host.beginCount == 0 && k.count(Op::Alloc) == 0);
        break;
    case RESULT_NO_MEMORY: CHECK(host.beginCount == 0 || p.fault == WRITE_SHORT || p.fault == WRITE_ERROR ||
                                 p.fault == SEEK); break;
    case RESULT_OPEN_FAILED: CHECK(p.fault == OPEN); break;
    case RESULT_WRITE_FAILED:
    case RESULT_BAD_FORMAT: CHECK(p.fault == WRITE_SHORT || p.fault == WRITE_ERROR || p.fault == SEEK); break;
    case kBeginFailure: CHECK(p.beginFails && host.fetches.empty()); break;
    case kFetchFailure:
    case kHostStop: CHECK(static_cast<int>(host.fetches.size()) == host.failFetchAt); break;
    case RESULT_OK: CHECK(fits && host.beginCount == 1); break;
    default: CHECK(p.fault == PALETTE && palettesRead && result == paletteFailure(p)); break;
    }
    if (!p.nullName && requestValid && !(p.fault == PALETTE && palettesRead)) {
        CHECK(fits == (result != RESULT_BITS_UNSUPPORTED));
    }

    // The header is written once, before any raster: no seek follows a
    // write, and a pixmap's file, however far the save got, says 255 once it
    // holds its header.
    const long firstWrite = indexOf(k, Op::Write);
    if (firstWrite >= 0)
        for (size_t i = static_cast<size_t>(firstWrite); i < k.log().size(); ++i) CHECK(k.log()[i].op != Op::Seek);
    if ((type == 3 || type == 6) && k.hasFile(savehost::kFileName)) {
        const std::string header = "P" + std::to_string(type) + "\n# Quorvantix\n" + std::to_string(asBits(p.width)) +
                                   " " + std::to_string(asBits(p.height)) + "\n255\n";
        const Bytes& file = k.file(savehost::kFileName);
        if (file.size() >= header.size()) CHECK(std::equal(header.begin(), header.end(), file.begin()));
    }

    if (result == RESULT_OK) {
        // Every strip, top row first, at the index the row order gives.
        CHECK(static_cast<int64_t>(host.fetches.size()) == p.height);
        for (size_t i = 0; i < host.fetches.size(); ++i) {
            const int32_t y = static_cast<int32_t>(i);
            CHECK(host.fetches[i].rowIndex == (p.rowOrder == ROW_ORDER_BOTTOM_UP ? p.height - 1 - y : y));
            CHECK(host.fetches[i].flags == (p.changeFlags ? p.newFlags : p.flags));
        }
        const bool invert = p.blockKind == 0 || host.block[8] || host.block[9] || host.block[10];
        // A fault that let the save succeed did not bite.
        CHECK(k.file(savehost::kFileName) == reference(p, type, data, palette, invert));
    }
    return 0;
}
