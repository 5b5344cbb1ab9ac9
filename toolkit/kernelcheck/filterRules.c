// The rules kept through the filter: pnmfilter.dll, copied into the private
// folder beside the forwarding kernel (as hostkernel.dll, the module name the
// filter imports), loads and saves every sample through the kernel under
// test. The forwarding kernel's table holds the checker's adapters, which
// pass each call on to that kernel (in pieces of at most 3 bytes for reads,
// or failing one seek, as a rule asks) and note the blocks the filter holds,
// so that a strip is bounded by its block. The bitmaps are the kit's
// ToolkitBitmap records, whose palettes the kernel's own palette calls set
// and read.
#include <stdio.h>
#include <string.h>

#include "kernelcheck.h"
#include "toolkitBitmap.h"

#define FAIL(...) (_snprintf(reason, capacity, __VA_ARGS__), (RuleResult)reason)
#define MAX_BLOCKS 64
#define READ_BUDGET 20000000L // calls per load: a kernel that never ends a file stops here

enum Mode { PASS_ON, SMALL_READS, FAILING_SEEK, WRONG_SEEK };

// The kernel under test, the mode and the counts: the checker's state, set
// before each filter call, which runs on this thread.
static const Kernel* target;
static enum Mode mode;
static volatile LONG readCalls, seekCalls, failingSeek;
static struct {
    void* address;
    uint32_t bytes;
} block[MAX_BLOCKS];
static HMODULE forwarder, filter;
static FltInfoFn fltInfoOf;
static FltLoadFn fltLoadOf;
static FltSaveFn fltSaveOf;

static void FLT_CALL adaptFill(void* d, int32_t b, uint32_t n) { target->fill(d, b, n); }
static void FLT_CALL adaptCopy(void* d, const void* s, uint32_t n) { target->copy(d, s, n); }

static void* FLT_CALL adaptAlloc(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag) {
    void* address = target->alloc(kind, count, line, tag);
    int i;
    if (!address) return NULL;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if (!block[i].address) {
            block[i].address = address;
            block[i].bytes = count;
            break;
        }
    return address;
}

static void FLT_CALL adaptFree(void* address, int32_t line, const FltChar16* tag) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if (block[i].address == address) block[i].address = NULL;
    target->release(address, line, tag);
}

static FltHandle FLT_CALL adaptOpen(const FltChar16* name, int32_t access, int32_t permission) {
    return target->open(name, access, permission);
}

static void FLT_CALL adaptClose(FltHandle handle) { target->close(handle); }

static int32_t FLT_CALL adaptRead(FltHandle handle, void* buffer, uint32_t count) {
    if (InterlockedIncrement(&readCalls) > READ_BUDGET) return -1;
    return target->read(handle, buffer, mode == SMALL_READS && count > 3 ? 3 : count);
}

static int32_t FLT_CALL adaptWrite(FltHandle handle, const void* buffer, uint32_t count) {
    return target->write(handle, buffer, count);
}

static int32_t FLT_CALL adaptSeek(FltHandle handle, uint32_t low, int32_t high, int32_t origin) {
    const LONG call = InterlockedIncrement(&seekCalls);
    int32_t position;
    if (mode == FAILING_SEEK && call == failingSeek) return -1;
    position = target->seek(handle, low, high, origin);
    return mode == WRONG_SEEK && call == failingSeek && position >= 0 && position < 0x7FFFFFFF ? position + 1 : position;
}

// The checker's bitmap: the kit's bitmap record, then the rows delivered
// into it. Every ToolkitBitmap the checker hands the filter opens one.
typedef struct CheckBitmap {
    ToolkitBitmap bitmap;
    uint32_t rowsDelivered;
} CheckBitmap;

static int32_t FLT_CALL adaptGetPalette(BitmapDescriptor* d, int32_t first, int32_t count, PaletteEntry* entries) {
    return target->getPalette(d, first, count, entries);
}

static void FLT_CALL adaptSetPalette(BitmapDescriptor* d, const PaletteEntry* entries, int32_t count) {
    target->setPalette(d, entries, count);
}

static const ForwardingKernelTable kAdapters = {
    sizeof(ForwardingKernelTable), adaptFill, adaptCopy, adaptAlloc, adaptFree, adaptOpen, adaptClose,
    adaptRead, adaptWrite, adaptSeek, adaptGetPalette, adaptSetPalette};

int filterRulesPrepare(const Kernel* kernel, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH];
    ForwardingKernelInstallFn install;
    target = kernel;
    // The forwarding kernel first, so that the filter's import of
    // hostkernel.dll finds this very module.
    placePath(place, L"hostkernel.dll", path);
    forwarder = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    install = forwarder ? (ForwardingKernelInstallFn)(void (*)(void))GetProcAddress(forwarder, "forwardingKernelInstall")
                        : NULL;
    if (!install || !install(&kAdapters)) {
        _snprintf(reason, capacity, "forwardkernel.dll does not load or refuses the checker's table");
        return 0;
    }
    placePath(place, L"pnmfilter.dll", path);
    filter = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!filter) {
        _snprintf(reason, capacity, "pnmfilter.dll does not load beside the forwarding kernel (error %lu)",
                  (unsigned long)GetLastError());
        return 0;
    }
    fltInfoOf = (FltInfoFn)(void (*)(void))GetProcAddress(filter, "fltInfo");
    fltLoadOf = (FltLoadFn)(void (*)(void))GetProcAddress(filter, "fltLoad");
    fltSaveOf = (FltSaveFn)(void (*)(void))GetProcAddress(filter, "fltSave");
    if (!fltInfoOf || !fltLoadOf || !fltSaveOf) {
        _snprintf(reason, capacity, "pnmfilter.dll lacks its exports");
        return 0;
    }
    return 1;
}

// A sample of the kit and what the filter makes of it (digests as
// `pnmhost check --digest` prints them: FNV-1a of the rows and the palette),
// and, for a PBM or PGM, the FNV-1a of the files it saves from the loaded
// bitmap, ASCII and raw (0: not compared; a pixmap's are loaded back only).
typedef struct Sample {
    const wchar_t* name;
    int32_t formatCode, width, height, bitsPerPixel;
    uint32_t rows, palette;
    uint32_t saved[2];
} Sample;

static const Sample kSamples[] = {
    {L"p1_11x5_cross.pbm", FMT_PBM_ASCII, 11, 5, 1, 0x1126b2f5, 0x7d50cb6c, {0xd8f7f6e8, 0x8da5a56e}},
    {L"p2_5x4_max4095.pgm", FMT_PGM_ASCII, 5, 4, 16, 0xec9cb554, 0x811c9dc5, {0, 0}},
    {L"p2_7x5_max15.pgm", FMT_PGM_ASCII, 7, 5, 8, 0x7f9cfa38, 0xce2e8365, {0x27a19783, 0x41eb852f}},
    {L"p3_4x3_max1023.ppm", FMT_PPM_ASCII, 4, 3, 48, 0x39db7d29, 0x811c9dc5, {0, 0}},
    {L"p3_6x4_bars.ppm", FMT_PPM_ASCII, 6, 4, 24, 0x82a7d56d, 0x811c9dc5, {0, 0}},
    {L"p4_13x7_checker.pbm", FMT_PBM_RAW, 13, 7, 1, 0xf59d1b2b, 0x7d50cb6c, {0xee78c654, 0xf1ad1a54}},
    {L"p5_16x8_max255.pgm", FMT_PGM_RAW, 16, 8, 8, 0x3364ccc5, 0x8026e5c5, {0x0b53ef8a, 0x8efffb15}},
    {L"p5_9x6_max1000.pgm", FMT_PGM_RAW, 9, 6, 16, 0xf541f4b6, 0x811c9dc5, {0, 0}},
    {L"p6_24x16_max255.ppm", FMT_PPM_RAW, 24, 16, 24, 0x42daeec5, 0x811c9dc5, {0, 0}},
    {L"p6_5x3_max65535.ppm", FMT_PPM_RAW, 5, 3, 48, 0xf9f865e2, 0x811c9dc5, {0, 0}},
};
#define SAMPLE_COUNT (sizeof kSamples / sizeof kSamples[0])

static uint32_t fnv1a(const void* bytes, size_t count) {
    const uint8_t* byte = (const uint8_t*)bytes;
    uint32_t hash = 2166136261u;
    size_t i;
    for (i = 0; i < count; ++i) hash = (hash ^ byte[i]) * 16777619u;
    return hash;
}

// The FNV-1a of a file of at most 64 KiB, read with Win32; 0 when it cannot
// be read.
static uint32_t fileDigest(const wchar_t* path) {
    static uint8_t bytes[65536];
    DWORD got = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (!ReadFile(file, bytes, sizeof bytes, &got, NULL)) got = 0;
    CloseHandle(file);
    return got ? fnv1a(bytes, got) : 0;
}

static void samplePath(const CheckPlace* place, const wchar_t* name, wchar_t* path) {
    _snwprintf(path, MAX_PATH, L"%lssamples\\%ls", place->folder, name);
    path[MAX_PATH - 1] = 0;
}

// Copies a strip into rows the bitmap has, bounded by the block the kernel
// handed the filter.
static int32_t FLT_CALL deliverRows(uint32_t valueA, BitmapDescriptor* d, uint8_t* strip, int32_t flags,
                                    int32_t firstRow, int32_t rowCount, uint32_t valueB) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(d);
    CheckBitmap* check = (CheckBitmap*)bitmap;
    uint64_t bytes = 0;
    int i;
    (void)valueA; (void)valueB; (void)flags;
    if (!bitmap || firstRow < 0 || rowCount < 0 || rowCount > d->height - firstRow) return -1000;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if (block[i].address && strip >= (uint8_t*)block[i].address &&
            strip <= (uint8_t*)block[i].address + block[i].bytes)
            bytes = block[i].bytes - (uint32_t)(strip - (uint8_t*)block[i].address);
    if (bytes < (uint64_t)rowCount * bitmap->rowStride) return -1001;
    memcpy(bitmap->pixels + (size_t)firstRow * bitmap->rowStride, strip, (size_t)rowCount * bitmap->rowStride);
    check->rowsDelivered += (uint32_t)rowCount;
    return RESULT_OK;
}

static void releaseBitmap(CheckBitmap* check) {
    if (check->bitmap.pixels) HeapFree(GetProcessHeap(), 0, check->bitmap.pixels);
    check->bitmap.pixels = NULL;
}

// fltInfo on a handle of the kernel's, then fltLoad; the result of the
// first that failed. The bitmap then holds what was delivered.
static int32_t loadFile(const wchar_t* path, CheckBitmap* check, FileInfoRecord* info) {
    ToolkitBitmap* bitmap = &check->bitmap;
    InfoRequest infoRequest;
    LoadRequest request;
    LoadOptions options;
    uint64_t bytes;
    int32_t result;
    FltHandle handle;
    toolkitBitmapInit(bitmap);
    check->rowsDelivered = 0;
    memset(info, 0, sizeof *info);
    memset(&infoRequest, 0, sizeof infoRequest);
    memset(&request, 0, sizeof request);
    memset(&options, 0, sizeof options);
    readCalls = 0;
    handle = adaptOpen((const FltChar16*)path, OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (handle == FLT_NO_HANDLE) return RESULT_OPEN_FAILED;
    options.pageNumber = 1;
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = info;
    infoRequest.options = &options;
    result = fltInfoOf(&infoRequest);
    adaptClose(handle);
    if (result != RESULT_OK) return result;
    bitmap->rowStride = (uint32_t)(((uint64_t)(uint32_t)info->bitsPerPixel * (uint32_t)info->width + 31) / 32 * 4);
    bytes = (uint64_t)bitmap->rowStride * (uint32_t)info->height;
    if (info->width < 0 || info->height < 0 || bytes > (64u << 20)) return -1000;
    bitmap->descriptor.width = info->width;
    bitmap->descriptor.height = info->height;
    bitmap->bitsPerPixel = info->bitsPerPixel;
    bitmap->pixels = (uint8_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? (size_t)bytes : 1);
    if (!bitmap->pixels) return RESULT_NO_MEMORY;
    readCalls = 0;
    request.fileName = (const FltChar16*)path;
    request.bitmap = &bitmap->descriptor;
    request.deliverRows = deliverRows;
    request.options = &options;
    return fltLoadOf(&request);
}

static uint32_t rowsDigest(const CheckBitmap* b) {
    return fnv1a(b->bitmap.pixels, (size_t)b->rowsDelivered * b->bitmap.rowStride);
}
static uint32_t paletteDigest(const CheckBitmap* b) {
    const int32_t n = b->bitmap.descriptor.paletteCount;
    return fnv1a(b->bitmap.palette, n > 0 && n <= FLT_MAX_PALETTE ? (size_t)n * sizeof(PaletteEntry) : 0);
}

// Null when the loaded bitmap is the sample's, else the reason.
static RuleResult compare(const Sample* s, int32_t result, const CheckBitmap* b, const FileInfoRecord* info,
                          const char* what, char* reason, size_t capacity) {
    if (result != RESULT_OK) return FAIL("%ls%s: result %d", s->name, what, (int)result);
    if (info->formatCode != s->formatCode || info->width != s->width || info->height != s->height ||
        info->bitsPerPixel != s->bitsPerPixel)
        return FAIL("%ls%s: fltInfo reported format %d, %d x %d, %d bpp", s->name, what, (int)info->formatCode,
                    (int)info->width, (int)info->height, (int)info->bitsPerPixel);
    if (b->rowsDelivered != (uint32_t)s->height || rowsDigest(b) != s->rows || paletteDigest(b) != s->palette)
        return FAIL("%ls%s: %u rows 0x%08x palette 0x%08x, not %d rows 0x%08x palette 0x%08x", s->name, what,
                    (unsigned)b->rowsDelivered, (unsigned)rowsDigest(b), (unsigned)paletteDigest(b), (int)s->height,
                    (unsigned)s->rows, (unsigned)s->palette);
    return NULL;
}

// Loads every sample in the kernel mode given and compares it with its
// digests.
static RuleResult loadEverySample(const CheckPlace* place, enum Mode loadMode, const char* what,
                                  char* reason, size_t capacity) {
    size_t i;
    RuleResult result = NULL;
    mode = loadMode;
    for (i = 0; i < SAMPLE_COUNT && !result; ++i) {
        wchar_t path[MAX_PATH];
        CheckBitmap bitmap;
        FileInfoRecord info;
        int32_t code;
        samplePath(place, kSamples[i].name, path);
        code = loadFile(path, &bitmap, &info);
        result = compare(&kSamples[i], code, &bitmap, &info, what, reason, capacity);
        releaseBitmap(&bitmap);
    }
    mode = PASS_ON;
    return result;
}

static RuleResult loads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    (void)k;
    return loadEverySample(place, PASS_ON, "", reason, capacity);
}

static RuleResult smallReads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    (void)k;
    return loadEverySample(place, SMALL_READS, " (reads cut to 3 bytes)", reason, capacity);
}

// Each of the filter's seeks failing in turn, the others passed on, and then
// each answering the position one past the one reached, so that fltInfo and
// fltLoad each meet a failure at every seek they make: the call that made
// it fails (fltInfo RESULT_READ_FAILED, fltLoad RESULT_BAD_FORMAT).
static RuleResult failingSeeks(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    size_t i;
    LONG total = 0;
    (void)k;
    for (i = 0; i < SAMPLE_COUNT; ++i) {
        wchar_t path[MAX_PATH];
        CheckBitmap bitmap;
        FileInfoRecord info;
        LONG seeks, failing;
        int32_t code;
        samplePath(place, kSamples[i].name, path);
        mode = PASS_ON;
        seekCalls = 0;
        code = loadFile(path, &bitmap, &info);
        releaseBitmap(&bitmap);
        seeks = seekCalls;
        if (code != RESULT_OK) return FAIL("%ls: result %d with every seek passed on", kSamples[i].name, (int)code);
        total += seeks;
        for (failing = 1; failing <= 2 * seeks; ++failing) {
            mode = failing <= seeks ? FAILING_SEEK : WRONG_SEEK;
            seekCalls = 0;
            failingSeek = failing <= seeks ? failing : failing - seeks;
            code = loadFile(path, &bitmap, &info);
            releaseBitmap(&bitmap);
            mode = PASS_ON;
            if (code != RESULT_READ_FAILED && code != RESULT_BAD_FORMAT)
                return FAIL("%ls: with seek %ld of its %ld %s, fltInfo and fltLoad returned %d, not -7 or -9",
                            kSamples[i].name, (long)failingSeek, (long)seeks,
                            failing <= seeks ? "failing" : "answering another position", (int)code);
        }
    }
    return total ? NULL : FAIL("no load made a seek");
}

// The save callbacks: a row buffer of the checker's own, the rows as fetched.
static uint8_t* saveBuffer;
static int32_t FLT_CALL saveBegin(BitmapDescriptor* d, uint32_t* context, int32_t bitsPerPixel, uint32_t* flags,
                                  uint8_t** rowBuffer, int32_t rowsPerStrip, uint32_t valueA, uint32_t valueB,
                                  const uint8_t** saveBlock) {
    static const FltSaveBlock asFetched = FLT_SAVE_BLOCK_AS_FETCHED;
    ToolkitBitmap* bitmap = toolkitBitmapOf(d);
    (void)flags; (void)valueA; (void)valueB;
    if (!bitmap || bitsPerPixel != bitmap->bitsPerPixel || rowsPerStrip < 1 || rowsPerStrip > 64) return -1000;
    saveBuffer = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, (size_t)rowsPerStrip * bitmap->rowStride + 1);
    if (!saveBuffer) return RESULT_NO_MEMORY;
    *context = (uint32_t)rowsPerStrip;
    *rowBuffer = saveBuffer;
    *saveBlock = (const uint8_t*)&asFetched;
    return RESULT_OK;
}

static int32_t FLT_CALL fetchRows(BitmapDescriptor* d, uint32_t context, uint8_t* rowBuffer, int32_t rowIndex,
                                  int32_t rowsPerStrip, uint32_t flags, uint32_t valueA, uint32_t valueB,
                                  const uint8_t* saveBlock) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(d);
    int32_t rows;
    (void)flags; (void)valueA; (void)valueB; (void)saveBlock;
    if (!bitmap || rowBuffer != saveBuffer || rowsPerStrip < 1 || (uint32_t)rowsPerStrip > context || rowIndex < 0 ||
        rowIndex >= d->height)
        return -1000;
    rows = d->height - rowIndex < rowsPerStrip ? d->height - rowIndex : rowsPerStrip;
    memcpy(rowBuffer, bitmap->pixels + (size_t)rowIndex * bitmap->rowStride, (size_t)rows * bitmap->rowStride);
    return RESULT_OK;
}

static int32_t FLT_CALL saveEnd(BitmapDescriptor* d, uint32_t* context, uint32_t* flags, uint8_t** rowBuffer,
                                const uint8_t** saveBlock) {
    (void)d; (void)context; (void)flags; (void)saveBlock;
    if (saveBuffer) HeapFree(GetProcessHeap(), 0, saveBuffer);
    saveBuffer = NULL;
    *rowBuffer = NULL;
    return RESULT_OK;
}

// Null when `back` holds the pixels of `b`: every row's pixel bits, not
// the bytes or bits past them, which a file of the other variant need not keep.
static RuleResult samePixels(const CheckBitmap* b, const CheckBitmap* back, const wchar_t* name, int32_t formatCode,
                             char* reason, size_t capacity) {
    const uint32_t stride = b->bitmap.rowStride;
    const uint32_t bits = (uint32_t)b->bitmap.descriptor.width * (uint32_t)b->bitmap.bitsPerPixel;
    int32_t y;
    if (back->bitmap.rowStride != stride || back->rowsDelivered != b->rowsDelivered ||
        paletteDigest(back) != paletteDigest(b))
        return FAIL("%ls saved as format %d loads back with another geometry or palette", name, (int)formatCode);
    for (y = 0; y < b->bitmap.descriptor.height; ++y) {
        const uint8_t* row = b->bitmap.pixels + (size_t)y * stride;
        const uint8_t* other = back->bitmap.pixels + (size_t)y * stride;
        const uint8_t lastMask = (uint8_t)(0xFF00u >> (bits % 8 ? bits % 8 : 8));
        if (memcmp(row, other, bits / 8) != 0 || (bits % 8 && ((row[bits / 8] ^ other[bits / 8]) & lastMask)))
            return FAIL("%ls saved as format %d loads back with other pixels in row %d", name, (int)formatCode, (int)y);
    }
    return NULL;
}

// fltSave of the bitmap in the format given, top-down.
static int32_t saveFile(CheckBitmap* bitmap, int32_t formatCode, const wchar_t* path) {
    SaveRequest request;
    memset(&request, 0, sizeof request);
    bitmap->bitmap.descriptor.rowOrder = 1;
    request.fileName = (const FltChar16*)path;
    request.bitmap = &bitmap->bitmap.descriptor;
    request.bitsPerPixel = bitmap->bitmap.bitsPerPixel;
    request.formatCode = formatCode;
    request.saveBegin = saveBegin;
    request.fetchRows = fetchRows;
    request.saveEnd = saveEnd;
    return fltSaveOf(&request);
}

// Each 1-, 8- and 24-bit sample saved as both variants of its kind: the
// known file where there is one, and loaded back, the same pixels and palette.
static RuleResult saves(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    size_t i;
    RuleResult result = NULL;
    (void)k;
    for (i = 0; i < SAMPLE_COUNT && !result; ++i) {
        const Sample* s = &kSamples[i];
        const int32_t ascii = s->bitsPerPixel == 1 ? FMT_PBM_ASCII : s->bitsPerPixel == 8 ? FMT_PGM_ASCII : FMT_PPM_ASCII;
        wchar_t path[MAX_PATH];
        CheckBitmap loaded;
        FileInfoRecord info;
        int32_t code, variant;
        if (s->bitsPerPixel % 16 == 0) continue; // the filter saves 1, 8 and 24 bits only
        samplePath(place, s->name, path);
        code = loadFile(path, &loaded, &info);
        result = compare(s, code, &loaded, &info, "", reason, capacity);
        for (variant = 0; variant < 2 && !result; ++variant) {
            wchar_t saved[MAX_PATH], savedName[64];
            CheckBitmap back;
            FileInfoRecord backInfo;
            const int32_t formatCode = ascii + variant;
            _snwprintf(savedName, 64, L"saved_%d_%ls", variant, s->name);
            savedName[63] = 0;
            placePath(place, savedName, saved);
            code = saveFile(&loaded, formatCode, saved);
            if (code != RESULT_OK) {
                result = FAIL("%ls saved as format %d: result %d", s->name, (int)formatCode, (int)code);
                break;
            }
            if (s->saved[variant] && fileDigest(saved) != s->saved[variant]) {
                result = FAIL("%ls saved as format %d: the file's digest is 0x%08x, not 0x%08x", s->name,
                              (int)formatCode, (unsigned)fileDigest(saved), (unsigned)s->saved[variant]);
                break;
            }
            code = loadFile(saved, &back, &backInfo);
            if (code != RESULT_OK || backInfo.formatCode != formatCode)
                result = FAIL("%ls saved as format %d loads back as format %d, result %d", s->name,
                              (int)formatCode, (int)backInfo.formatCode, (int)code);
            else
                result = samePixels(&loaded, &back, s->name, formatCode, reason, capacity);
            releaseBitmap(&back);
        }
        releaseBitmap(&loaded);
    }
    return result;
}

// What the process holds that a kernel's leak makes grow: its committed
// private memory, and the value of a fresh handle (handles are handed out
// lowest free first, so one left open by each round moves it on).
static uint64_t committedBytes(void) {
    MEMORY_BASIC_INFORMATION region;
    const uint8_t* at = NULL;
    uint64_t total = 0;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        const uint8_t* next = (const uint8_t*)region.BaseAddress + region.RegionSize;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

static uintptr_t freshHandle(void) {
    const HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    CloseHandle(event);
    return (uintptr_t)event;
}

// A graymap of 4000 x 8 pixels: each load and save allocates about 16 KiB
// of blocks and opens two handles for reading and one for writing.
#define ROUNDS 1000
#define WARM_UP 20
#define ROUND_WIDTH 4000
#define ROUND_HEIGHT 8
#define LEAK_BYTES (8u << 20)
#define LEAK_HANDLES 100

static int writeRoundFile(const wchar_t* path) {
    static uint8_t bytes[32 + ROUND_WIDTH * ROUND_HEIGHT];
    const int header = _snprintf((char*)bytes, 32, "P5\n%d %d\n255\n", ROUND_WIDTH, ROUND_HEIGHT);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    uint32_t i;
    if (file == INVALID_HANDLE_VALUE || header <= 0) return 0;
    for (i = 0; i < ROUND_WIDTH * ROUND_HEIGHT; ++i) bytes[header + i] = patternByte(i);
    WriteFile(file, bytes, (DWORD)header + ROUND_WIDTH * ROUND_HEIGHT, &written, NULL);
    CloseHandle(file);
    return written == (DWORD)header + ROUND_WIDTH * ROUND_HEIGHT;
}

// A thousand loads and saves in a row: every one succeeds, and neither the
// process's memory nor its handles grow with them.
static RuleResult thousandRounds(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH], saved[MAX_PATH];
    uint64_t memoryBefore = 0, memoryAfter;
    uintptr_t handleBefore = 0, handleAfter;
    int round;
    (void)k;
    placePath(place, L"rounds.pgm", path);
    placePath(place, L"rounds_saved.pgm", saved);
    if (!writeRoundFile(path)) return FAIL("the checker cannot write its test file");
    for (round = 0; round < WARM_UP + ROUNDS; ++round) {
        CheckBitmap bitmap;
        FileInfoRecord info;
        int32_t code;
        if (round == WARM_UP) {
            memoryBefore = committedBytes();
            handleBefore = freshHandle();
        }
        code = loadFile(path, &bitmap, &info);
        if (code == RESULT_OK) code = saveFile(&bitmap, FMT_PGM_RAW, saved);
        releaseBitmap(&bitmap);
        if (code != RESULT_OK) return FAIL("round %d of %d: a load or save returned %d", round + 1, WARM_UP + ROUNDS, (int)code);
    }
    memoryAfter = committedBytes();
    handleAfter = freshHandle();
    if (memoryAfter > memoryBefore + LEAK_BYTES)
        return FAIL("the process's memory grew by %llu KiB over %d loads and saves (a block or a read buffer never freed?)",
                    (unsigned long long)((memoryAfter - memoryBefore) >> 10), ROUNDS);
    if (handleAfter > handleBefore + LEAK_HANDLES * sizeof(HANDLE))
        return FAIL("the process's handles grew by about %lu over %d loads and saves (a file never closed?)",
                    (unsigned long)((handleAfter - handleBefore) / sizeof(HANDLE)), ROUNDS);
    return NULL;
}

const Rule kFilterRules[] = {
    {"through the filter: every sample loads with its known format, size, rows and palette", loads, 30},
    {"through the filter with the kernel's reads cut to at most 3 bytes each: the same rows", smallReads, 30},
    {"through the filter with each of its seeks failing, then answering another position, in turn: the call fails",
     failingSeeks, 60},
    {"through the filter: 1-, 8- and 24-bit samples saved ASCII and raw: the known files, the same pixels", saves, 30},
    {"through the filter: 1000 loads and saves in a row succeed, and the process's memory and handles do not grow",
     thousandRounds, 120},
};
const size_t kFilterRuleCount = sizeof kFilterRules / sizeof kFilterRules[0];
