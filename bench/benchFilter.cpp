// The filter's contender: a host of its own over the stand-in kernel and
// real files. fltInfo on a kernel handle, then fltLoad with a callback that
// sums (or digests) every row; fltSave fetching rows from memory.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "abi/filter_abi.h"
#include "bench/benchImages.h"
#include "bench/benchWorkers.h"
#include "kernel/kernel.h"
#include "pnm/wrap.h"
#include "toolkit/hostkernel/toolkitBitmap.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace bench {
namespace {

// The three entry points that the contender calls, held as pointers so that decode and encode run
// the same code whether the filter is a DLL or linked in.
struct Entries {
    int32_t(FLT_CALL* info)(InfoRequest*);
    int32_t(FLT_CALL* load)(LoadRequest*);
    int32_t(FLT_CALL* save)(SaveRequest*);
};

// Fills the table from pnmfilter.dll on Windows and from the linked functions elsewhere. Returns
// false with the error set if the library or one of the entries is absent, so callers can use all
// three pointers unchecked after true. The DLL is not unloaded here, which keeps the pointers
// valid after the return.
bool entries(Entries* e, std::string* error) {
#ifdef _WIN32
    HMODULE library = LoadLibraryW(L"pnmfilter.dll");
    if (!library) {
        *error = "pnmfilter.dll does not load";
        return false;
    }
    // GetProcAddress returns a generic function pointer; the step through void* lets it be cast to
    // the entry's own signature without a mismatched function type warning.
    e->info = reinterpret_cast<decltype(e->info)>(reinterpret_cast<void*>(GetProcAddress(library, "fltInfo")));
    e->load = reinterpret_cast<decltype(e->load)>(reinterpret_cast<void*>(GetProcAddress(library, "fltLoad")));
    e->save = reinterpret_cast<decltype(e->save)>(reinterpret_cast<void*>(GetProcAddress(library, "fltSave")));
#else
    e->info = fltInfo;
    e->load = fltLoad;
    e->save = fltSave;
#endif
    if (!e->info || !e->load || !e->save) *error = "an entry of the filter is missing";
    return e->info && e->load && e->save;
}

// Widens byte by byte without decoding, so a path has to be plain ASCII to name the same file.
std::u16string wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

// Uses the steady clock, which does not jump when the system time is set, so the difference of two
// readings is a true duration.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What deliver needs for each row, reached through the bitmap's hostData. filterDecode fills in
// the format and sizes after fltInfo and before fltLoad, because deliver reads them from its first
// call on.
struct LoadState {
    bool digestMode = false;
    // type is 1 to 3 for the ASCII formats and 4 for everything else; it serves only to choose the
    // byte order of 16-bit samples.
    int type = 0, bitsPerPixel = 0;
    uint32_t width = 0, rowStride = 0;
    uint64_t sum = 0;
    Digest digest;
    int32_t rows = 0;
};

// Takes one row per call and counts it, so that filterDecode can compare the count with the
// height. The sum covers the full stride, padding included, and is the cheap path; the digest
// takes sample values alone, so padding and byte order do not affect it.
int32_t FLT_CALL deliver(uint32_t, BitmapDescriptor* bitmap, uint8_t* strip, int32_t, int32_t, int32_t,
                         uint32_t) {
    auto* s = static_cast<LoadState*>(toolkitBitmapOf(bitmap)->hostData);
    ++s->rows;
    if (!s->digestMode) {
        s->sum += rowSum(strip, s->rowStride);
        return RESULT_OK;
    }
    // Pixels run from the high bit down, and the flip turns the bitmap's 1 for white into the
    // file's 0. A strip byte of 0x80 thus adds 0 for its first pixel and 1 for the next seven.
    if (s->bitsPerPixel == 1) {
        for (uint32_t x = 0; x < s->width; ++x) s->digest.add(((strip[x / 8] >> (7 - x % 8)) & 1u) ^ 1u);
        return RESULT_OK;
    }
    // 24 and 48 bits per pixel are multiples of 24 and give three samples a pixel; 1, 8 and 16
    // give one.
    const uint32_t samples = s->width * (s->bitsPerPixel % 24 == 0 ? 3 : 1);
    if (s->bitsPerPixel == 8 || s->bitsPerPixel == 24) {
        for (uint32_t i = 0; i < samples; ++i) s->digest.add(strip[i]);
    } else {
        const bool lowFirst = s->type <= 3; // ASCII rows carry 16-bit samples low byte first
        for (uint32_t i = 0; i < samples; ++i) {
            // Bytes 0x01 0x02 become 0x0201 when the low byte is first and 0x0102 otherwise, so
            // equal samples digest alike in either layout.
            const uint32_t a = strip[2 * i], b = strip[2 * i + 1];
            s->digest.add(lowFirst ? a | b << 8 : a << 8 | b);
        }
    }
    return RESULT_OK;
}

struct SaveState {
    std::vector<uint8_t> raster; // the source file's raster
    uint32_t sourceRowBytes = 0;
    bool bits = false; // a bitmap: the file's 1 (black) is the bitmap's 0
    std::vector<uint8_t> row;
};
const uint8_t kPlainBlock[16] = {}; // bytes 8 to 10 zero: rows are not complemented

// Hands the filter a row buffer that SaveState owns. The vector must not be resized until fltSave
// returns, or the pointer would dangle.
int32_t FLT_CALL saveBegin(BitmapDescriptor* bitmap, uint32_t*, int32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
                           uint32_t, uint32_t, const uint8_t** block) {
    auto* s = static_cast<SaveState*>(toolkitBitmapOf(bitmap)->hostData);
    *rowBuffer = s->row.data();
    *block = kPlainBlock;
    return RESULT_OK;
}

// Copies the row at rowIndex into the buffer. Only sourceRowBytes are written, so the stride
// padding keeps the zeros that filterEncode put there.
int32_t FLT_CALL fetchRows(BitmapDescriptor* bitmap, uint32_t, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                           uint32_t, uint32_t, uint32_t, const uint8_t*) {
    auto* s = static_cast<SaveState*>(toolkitBitmapOf(bitmap)->hostData);
    const uint8_t* from = s->raster.data() + static_cast<size_t>(rowIndex) * s->sourceRowBytes;
    if (s->bits)
        for (uint32_t i = 0; i < s->sourceRowBytes; ++i) rowBuffer[i] = static_cast<uint8_t>(~from[i]);
    else
        std::memcpy(rowBuffer, from, s->sourceRowBytes);
    return RESULT_OK;
}

int32_t FLT_CALL saveEnd(BitmapDescriptor*, uint32_t*, uint32_t*, uint8_t**, const uint8_t**) { return RESULT_OK; }

// A raw file's size and raster, read whole.
bool readRaw(const std::string& path, uint32_t* width, uint32_t* height, int* type, std::vector<uint8_t>* raster) {
    // Only types 4 to 6 pass, with one byte per sample assumed for 5 and 6. A raster shorter than
    // the header promises fails on the fread count.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint32_t maxval = 0;
    bool ok = readHeaderOf(f, type, width, height, &maxval) && *type >= 4;
    // A width of 10 gives 2 bytes for a bitmap, 10 for grey and 30 for colour.
    const size_t rowBytes = *type == 4 ? (*width + 7) / 8 : *type == 5 ? *width : 3 * size_t{*width};
    raster->resize(ok ? rowBytes * *height : 0);
    ok = ok && std::fread(raster->data(), 1, raster->size(), f) == raster->size();
    std::fclose(f);
    return ok;
}

} // namespace

// Describes the file with fltInfo through an open handle, then loads it by name with fltLoad. The
// value is the digest or the sum of the rows, and ok stays false on every early return.
Outcome filterDecode(const std::string& path, bool digest) {
    Outcome o;
    Entries e;
    if (!entries(&e, &o.error)) return o;
    const std::u16string name = wide(path);
    LoadState state;
    state.digestMode = digest;
    ToolkitBitmap bitmap;
    toolkitBitmapInit(&bitmap);
    bitmap.hostData = &state;

    // The clock covers open, fltInfo, close and fltLoad, but not the loading of the library.
    const int64_t start = nowNs();
    FileInfoRecord info{};
    LoadOptions options{};
    InfoRequest infoRequest{};
    infoRequest.fileHandle = hostOpen(name.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    infoRequest.fileInfo = &info;
    infoRequest.options = &options;
    if (infoRequest.fileHandle == FLT_NO_HANDLE) {
        o.error = "does not open";
        return o;
    }
    const int32_t described = e.info(&infoRequest);
    // Closed before the result is looked at, so a failed fltInfo does not leave the handle open.
    hostClose(infoRequest.fileHandle);
    if (described != RESULT_OK) {
        o.error = "fltInfo: " + std::to_string(described);
        return o;
    }
    state.type = info.formatCode == FMT_PBM_ASCII ? 1 : info.formatCode == FMT_PGM_ASCII ? 2
               : info.formatCode == FMT_PPM_ASCII ? 3 : 4;
    state.bitsPerPixel = info.bitsPerPixel;
    state.width = static_cast<uint32_t>(info.width);
    state.rowStride = rowStrideOf(info.bitsPerPixel, info.width);
    bitmap.descriptor.width = info.width;
    bitmap.descriptor.height = info.height;

    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &bitmap.descriptor;
    request.deliverRows = deliver;
    request.options = &options;
    const int32_t loaded = e.load(&request);
    o.ns = nowNs() - start;
    // A load that reports success still fails here if it delivered more or fewer rows than fltInfo
    // announced.
    if (loaded != RESULT_OK || state.rows != info.height) {
        o.error = "fltLoad: " + std::to_string(loaded);
        return o;
    }
    o.ok = true;
    o.value = digest ? state.digest.value() : state.sum;
    return o;
}

// Saves the raw source as the given type, 1 to 6, which indexes kFormat unchecked. The source is
// read into memory first, so its reading stays out of the time.
Outcome filterEncode(int type, const std::string& source, const std::string& out) {
    Outcome o;
    Entries e;
    if (!entries(&e, &o.error)) return o;
    SaveState state;
    uint32_t width = 0, height = 0;
    int sourceType = 0;
    if (!readRaw(source, &width, &height, &sourceType, &state.raster)) {
        o.error = "cannot read " + source;
        return o;
    }
    // Dividing by 1 for a height of zero avoids a division by zero; the raster is empty then and
    // the row size comes out as 0.
    state.sourceRowBytes = static_cast<uint32_t>(state.raster.size() / (height ? height : 1));
    state.bits = sourceType == 4;
    const int32_t bitsPerPixel = sourceType == 4 ? 1 : sourceType == 5 ? 8 : 24;
    state.row.assign(rowStrideOf(bitsPerPixel, static_cast<int32_t>(width)), 0);
    ToolkitBitmap bitmap;
    toolkitBitmapInit(&bitmap);
    bitmap.hostData = &state;
    bitmap.descriptor.width = static_cast<int32_t>(width);
    bitmap.descriptor.height = static_cast<int32_t>(height);
    if (bitsPerPixel == 8) {
        // An identity grey ramp: index 200 means grey 200, so the raster bytes can serve as
        // palette indexes unchanged.
        for (int i = 0; i < 256; ++i) bitmap.palette[i] = PaletteEntry{{uint8_t(i), uint8_t(i), uint8_t(i)}, 0};
        bitmap.descriptor.paletteCount = 256;
    }
    static const int32_t kFormat[7] = {0, FMT_PBM_ASCII, FMT_PGM_ASCII, FMT_PPM_ASCII,
                                       FMT_PBM_RAW, FMT_PGM_RAW, FMT_PPM_RAW};
    const std::u16string name = wide(out);
    SaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &bitmap.descriptor;
    request.bitsPerPixel = bitsPerPixel;
    request.formatCode = kFormat[type];
    request.saveBegin = saveBegin;
    request.fetchRows = fetchRows;
    request.saveEnd = saveEnd;
    // Only fltSave is timed, including its calls back into fetchRows for the rows.
    const int64_t start = nowNs();
    const int32_t saved = e.save(&request);
    o.ns = nowNs() - start;
    if (saved != RESULT_OK) {
        o.error = "fltSave: " + std::to_string(saved);
        return o;
    }
    o.ok = true;
    return o;
}

} // namespace bench
