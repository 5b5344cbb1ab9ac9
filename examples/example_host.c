// example_host: a complete host of the PNM format filter in plain C (it also
// compiles as C++). It does what every host does: (1) loads pnmfilter.dll
// and finds its exports, (2) opens a file through the kernel and asks fltInfo
// what it holds, (3) prepares a bitmap and loads the rows through fltLoad,
// each strip bounded by the block the kernel handed out, (4) saves a bitmap
// through fltSave. The kernel is hostkernel.dll, linked through its import
// library; the filter is loaded at run time.
//
// Usage: example_host COLOUR.ppm OTHER.pnm OUT.pgm
// loads both files, saying what each holds, and saves the gray of the first
// (24 bits per pixel, maxval 255) as a new P5 file OUT.pgm.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "filter_abi.h"
#include "toolkitBitmap.h"
#include "toolkitKernel.h"

#define HOST_REFUSED (-1000) // this host's own failure codes, apart from the filter's
#define HOST_FILE_CHANGED (-1001)
#define MAX_IMAGE_BYTES (256u << 20)

static FltInfoFn fltInfoOf;
static FltLoadFn fltLoadOf;
static FltSaveFn fltSaveOf;

// An image: the stand-in kernel's bitmap record, which holds the palette the
// kernel stores, and what this host keeps beside it.
typedef struct Image {
    ToolkitBitmap bitmap;
    int32_t formatCode;
    uint32_t rowsDelivered;
    uint8_t* rowBuffer; // a save's, from saveBegin to saveEnd
    int32_t bufferRows;
} Image;

// (1) The filter from the program's own folder only, never from the current
// folder or PATH, where anybody may plant a DLL. Its import of hostkernel.dll
// finds the kernel this program is linked with: both share one kernel.
static int loadFilter(void) {
    HMODULE dll = LoadLibraryExW(L"pnmfilter.dll", NULL, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!dll) return 0;
    // From GetProcAddress's generic type to each export's own.
    fltInfoOf = (FltInfoFn)(void (*)(void))GetProcAddress(dll, "fltInfo");
    fltLoadOf = (FltLoadFn)(void (*)(void))GetProcAddress(dll, "fltLoad");
    fltSaveOf = (FltSaveFn)(void (*)(void))GetProcAddress(dll, "fltSave");
    return fltInfoOf && fltLoadOf && fltSaveOf;
}

// (3) A bitmap of the size and bits per pixel fltInfo reported (fltLoad sets
// neither), rows of the filter's stride. The size comes from a file: bound it.
static int prepareBitmap(Image* image, int32_t width, int32_t height, int32_t bitsPerPixel) {
    const uint64_t stride = ((uint64_t)bitsPerPixel * (uint32_t)width + 31) / 32 * 4;
    const uint64_t bytes = stride * (uint32_t)height;
    toolkitBitmapInit(&image->bitmap);
    if (width < 0 || height < 0 || bitsPerPixel <= 0 || bytes > MAX_IMAGE_BYTES) return 0;
    image->bitmap.descriptor.width = width;
    image->bitmap.descriptor.height = height;
    image->bitmap.bitsPerPixel = bitsPerPixel;
    image->bitmap.rowStride = (uint32_t)stride;
    image->bitmap.hostData = image; // how the callbacks find the image
    image->bitmap.pixels = (uint8_t*)calloc(bytes ? (size_t)bytes : 1, 1);
    return image->bitmap.pixels != NULL;
}

// Every decoded strip, top row first, in the filter's buffer, which is valid
// only during the call: copy it out, into rows that exist. A host trusts no
// size twice: fltLoad opens the file again, and what it decodes is the file
// as it is now, which may have been replaced or rewritten since fltInfo. The
// strip is a block the kernel handed the filter, and the stand-in kernel
// tells its size (kernelBlockBytes): a strip shorter than the rows this host
// prepared, or rows beyond its height, are another file's, never copied.
static int32_t FLT_CALL deliverRows(uint32_t valueA, BitmapDescriptor* descriptor, uint8_t* strip, int32_t flags,
                                    int32_t firstRow, int32_t rowCount, uint32_t valueB) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    uint32_t stripBytes = 0;
    (void)valueA; (void)valueB; (void)flags; // the two callback values are the host's own
    if (!bitmap || firstRow < 0 || rowCount < 0) return HOST_REFUSED;
    if (rowCount > descriptor->height - firstRow || !kernelBlockBytes(strip, &stripBytes) ||
        stripBytes < (uint64_t)rowCount * bitmap->rowStride)
        return HOST_FILE_CHANGED;
    memcpy(bitmap->pixels + (size_t)firstRow * bitmap->rowStride, strip, (size_t)rowCount * bitmap->rowStride);
    ((Image*)bitmap->hostData)->rowsDelivered += (uint32_t)rowCount;
    return RESULT_OK; // anything else ends the load with that value
}

static int32_t load(const wchar_t* name, Image* image) {
    FileInfoRecord info;
    InfoRequest infoRequest;
    LoadRequest request;
    LoadOptions options;
    int32_t result;
    // (2) fltInfo reads from a handle the host opened through the kernel (a
    // C runtime descriptor will not do) and leaves the closing to the host.
    const FltHandle file = hostOpen((const FltChar16*)name, OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return RESULT_OPEN_FAILED;
    memset(&infoRequest, 0, sizeof infoRequest);
    memset(&request, 0, sizeof request);
    memset(&options, 0, sizeof options);
    options.pageNumber = 1; // a PNM file has one page
    infoRequest.fileHandle = file;
    infoRequest.fileInfo = &info;
    infoRequest.options = &options;
    result = fltInfoOf(&infoRequest);
    hostClose(file);
    if (result != RESULT_OK) return result;
    if (!prepareBitmap(image, info.width, info.height, info.bitsPerPixel)) return HOST_REFUSED;
    image->formatCode = info.formatCode;
    request.fileName = (const FltChar16*)name; // fltLoad opens the file itself
    request.bitmap = &image->bitmap.descriptor;
    request.deliverRows = deliverRows;
    request.options = &options;
    result = fltLoadOf(&request);
    // A file that lost rows since fltInfo ends early with RESULT_OK.
    if (result == RESULT_OK && image->rowsDelivered != (uint32_t)info.height) return HOST_FILE_CHANGED;
    return result;
}

// FNV-1a, the checksum that `pnmhost check --digest` prints.
static unsigned fnv1a(const void* bytes, size_t count) {
    const uint8_t* byte = (const uint8_t*)bytes;
    uint32_t hash = 2166136261u;
    size_t i;
    for (i = 0; i < count; ++i) hash = (hash ^ byte[i]) * 16777619u;
    return hash;
}

static void report(const wchar_t* name, const Image* image) {
    const ToolkitBitmap* b = &image->bitmap;
    const int32_t entries = b->descriptor.paletteCount; // set by the kernel's hostSetPalette
    printf("%ls: %d x %d, %d bpp, %u rows, rows 0x%08x palette 0x%08x", name, (int)b->descriptor.width,
           (int)b->descriptor.height, (int)b->bitsPerPixel, (unsigned)image->rowsDelivered,
           fnv1a(b->pixels, (size_t)image->rowsDelivered * b->rowStride),
           fnv1a(b->palette, entries > 0 ? (size_t)entries * sizeof(PaletteEntry) : 0));
    // 16-bit samples come as the file has them: from P5/P6 most significant
    // byte first, from P2/P3 least significant byte first.
    if (b->bitsPerPixel % 16 == 0 && image->rowsDelivered > 0) {
        const int lowFirst = image->formatCode == FMT_PGM_ASCII || image->formatCode == FMT_PPM_ASCII;
        const int32_t samples = b->descriptor.width * (b->bitsPerPixel / 16);
        int32_t i;
        printf(", first samples");
        for (i = 0; i < samples && i < 8; ++i) {
            const uint8_t* sample = b->pixels + 2 * i;
            printf(" %u", lowFirst ? sample[0] | sample[1] << 8u : sample[0] << 8u | sample[1]);
        }
    }
    printf("\n");
}

// (4) saveBegin hands the filter a row buffer of the host's, never the
// bitmap's rows (the filter may complement the buffer in place), and a block
// whose bytes 8..10 are zero, so that the rows are written as fetched.
static int32_t FLT_CALL saveBegin(BitmapDescriptor* descriptor, uint32_t* context, int32_t bitsPerPixel,
                                  uint32_t* flags, uint8_t** rowBuffer, int32_t rowsPerStrip, uint32_t valueA,
                                  uint32_t valueB, const uint8_t** block) {
    static const FltSaveBlock asFetched = FLT_SAVE_BLOCK_AS_FETCHED;
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    Image* image = bitmap ? (Image*)bitmap->hostData : NULL;
    (void)flags; (void)valueA; (void)valueB; // the flags are the host's: this host leaves them
    if (!image || bitsPerPixel != bitmap->bitsPerPixel || rowsPerStrip < 1 || rowsPerStrip > 4096) return HOST_REFUSED;
    image->rowBuffer = (uint8_t*)calloc((size_t)rowsPerStrip, bitmap->rowStride ? bitmap->rowStride : 1);
    if (!image->rowBuffer) return RESULT_NO_MEMORY;
    image->bufferRows = rowsPerStrip;
    *context = 0; // the host's own value for fetchRows
    *rowBuffer = image->rowBuffer;
    *block = (const uint8_t*)&asFetched;
    return RESULT_OK;
}

// The strip from bitmap row rowIndex on, as much of it as the bitmap holds.
static int32_t FLT_CALL fetchRows(BitmapDescriptor* descriptor, uint32_t context, uint8_t* rowBuffer, int32_t rowIndex,
                                  int32_t rowsPerStrip, uint32_t flags, uint32_t valueA, uint32_t valueB,
                                  const uint8_t* block) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    Image* image = bitmap ? (Image*)bitmap->hostData : NULL;
    int32_t rows;
    (void)context; (void)flags; (void)valueA; (void)valueB; (void)block;
    if (!image || rowBuffer != image->rowBuffer || rowsPerStrip < 1 || rowsPerStrip > image->bufferRows ||
        rowIndex < 0 || rowIndex >= descriptor->height)
        return HOST_REFUSED;
    rows = descriptor->height - rowIndex < rowsPerStrip ? descriptor->height - rowIndex : rowsPerStrip;
    memcpy(rowBuffer, bitmap->pixels + (size_t)rowIndex * bitmap->rowStride, (size_t)rows * bitmap->rowStride);
    return RESULT_OK;
}

// Exactly once whenever saveBegin was called, also after a failure.
static int32_t FLT_CALL saveEnd(BitmapDescriptor* descriptor, uint32_t* context, uint32_t* flags, uint8_t** rowBuffer,
                                const uint8_t** block) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    (void)context; (void)flags; (void)block;
    if (bitmap) {
        Image* image = (Image*)bitmap->hostData;
        free(image->rowBuffer);
        image->rowBuffer = NULL;
    }
    *rowBuffer = NULL;
    return RESULT_OK; // not examined
}

// A saved graymap's maxval is the largest component of the bitmap's palette,
// so the gray bitmap gets the ramp 0..255 through the kernel.
static int32_t saveGray(const wchar_t* name, const Image* colour, Image* gray) {
    const ToolkitBitmap* c = &colour->bitmap;
    PaletteEntry ramp[FLT_MAX_PALETTE];
    SaveRequest request;
    int32_t x, y;
    if (c->bitsPerPixel != 24 || !prepareBitmap(gray, c->descriptor.width, c->descriptor.height, 8))
        return HOST_REFUSED;
    for (x = 0; x < FLT_MAX_PALETTE; ++x) {
        ramp[x].c[0] = ramp[x].c[1] = ramp[x].c[2] = (uint8_t)x;
        ramp[x].unused = 0;
    }
    hostSetPalette(&gray->bitmap.descriptor, ramp, FLT_MAX_PALETTE);
    for (y = 0; y < c->descriptor.height; ++y)
        for (x = 0; x < c->descriptor.width; ++x) {
            const uint8_t* p = c->pixels + (size_t)y * c->rowStride + 3 * (size_t)x;
            gray->bitmap.pixels[(size_t)y * gray->bitmap.rowStride + (size_t)x] =
                (uint8_t)((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
    memset(&request, 0, sizeof request);
    request.fileName = (const FltChar16*)name;
    request.bitmap = &gray->bitmap.descriptor;
    request.bitsPerPixel = 8;
    request.formatCode = FMT_PGM_RAW;
    request.saveBegin = saveBegin;
    request.fetchRows = fetchRows;
    request.saveEnd = saveEnd;
    return fltSaveOf(&request);
}

static const char* resultName(int32_t result) {
#define RESULT_NAME(name, value, meaning) \
    if (result == value) return #name;
    FLT_RESULT_CODES(RESULT_NAME)
#undef RESULT_NAME
    if (result == HOST_REFUSED) return "refused by this host (too large, not 24 bits per pixel, rows outside)";
    if (result == HOST_FILE_CHANGED) return "the file changed while it was being read";
    return "a code of the kernel";
}

int wmain(int argc, wchar_t** argv) {
    // Static: three bitmap records are more than a 4 KiB stack page, which
    // would make the compiler call its stack probe (__chkstk in MSVC mode).
    static Image colour, other, gray;
    int32_t result;
    int file = 1; // the argument being worked on
    if (argc != 4) {
        fprintf(stderr, "usage: example_host COLOUR.ppm OTHER.pnm OUT.pgm\n");
        return 2;
    }
    // The stand-in kernel creates the file a save opens, or empties it: leave
    // the user's files alone.
    if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "example_host: %ls exists; give a new name\n", argv[3]);
        return 1;
    }
    if (!loadFilter()) {
        fprintf(stderr, "example_host: no pnmfilter.dll with its three exports beside the program\n");
        return 1;
    }
    result = load(argv[file], &colour);
    if (result == RESULT_OK) {
        report(argv[file++], &colour);
        result = load(argv[file], &other);
    }
    if (result == RESULT_OK) {
        report(argv[file++], &other);
        result = saveGray(argv[file], &colour, &gray);
    }
    if (result == RESULT_OK)
        printf("%ls: saved as P5, the gray of %ls\n", argv[file], argv[1]);
    else
        fprintf(stderr, "example_host: %ls: %s (%d)\n", argv[file], resultName(result), (int)result);
    free(colour.bitmap.pixels);
    free(other.bitmap.pixels);
    free(gray.bitmap.pixels);
    // The stand-in kernel's ledger: everything the filter allocated or opened
    // is back.
    if (kernelLeakCount() != 0) {
        char text[512];
        kernelLeakReport(text, sizeof text);
        fprintf(stderr, "example_host: the kernel's ledger is not empty:\n%s", text);
        return 1;
    }
    return result == RESULT_OK ? 0 : 1;
}
