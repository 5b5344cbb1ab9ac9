// The host ABI of the PNM format filter: everything a host developer needs to
// call the filter, in one header that stands on its own. It compiles as C99
// and later and as C++11 and later, with GCC, Clang and MSVC.
//
// The records are the host's. The filter touches only the named fields, at
// the byte offsets of the host's 32-bit layout; every other byte belongs to
// the host and is left alone. On 32-bit targets each offset is checked below.
// On 64-bit native builds (tests, tools) pointers widen and the offsets move;
// filter and host are then built together from this header.
#ifndef PNM_FILTER_ABI_H
#define PNM_FILTER_ABI_H

#include <stddef.h>
#include <stdint.h>

// The platform's standard calling convention: stdcall on 32-bit x86, the only
// convention elsewhere. Used on the exports, the host callbacks and the
// kernel imports alike. MSVC says 32-bit x86 with _M_IX86 (never
// __i386__), GCC and Clang with __i386__; Clang in MSVC mode defines both,
// so the MSVC spelling is tested first.
#if defined(_MSC_VER) && defined(_M_IX86)
#define FLT_CALL __stdcall
#elif defined(__i386__)
#define FLT_CALL __attribute__((stdcall))
#else
#define FLT_CALL
#endif

// A UTF-16 code unit of file names and tags, 16 bits in every build. A C++
// host on Windows gets wchar_t, so that L"..." names pass without a cast;
// other C++ gets char16_t (u"..."); C gets the type C11 defines char16_t as,
// so that no <uchar.h> is needed (u"..." and, on Windows, L"..." fit it).
// FLT_CHAR16_AS_CHAR16_T keeps char16_t on Windows too: code written for
// u"..." names (the filter's and the stand-in toolkit's own) defines it.
#if defined(__cplusplus) && defined(_WIN32) && !defined(FLT_CHAR16_AS_CHAR16_T)
typedef wchar_t FltChar16;
#elif defined(__cplusplus)
typedef char16_t FltChar16;
#else
typedef uint_least16_t FltChar16;
#endif

// A compile-time check in C++11, in C11 and, as an array whose size is -1
// when the check fails, in older C (the same declaration may repeat).
#if defined(__cplusplus)
#define FLT_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FLT_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define FLT_STATIC_ASSERT(condition, message) extern char fltStaticAssert[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Result codes. Every entry point, hook and callback returns one of these as
// a signed 32-bit integer; X(name, value, meaning). Which entry point can
// return which is listed in the integration guide.
#define FLT_RESULT_CODES(X)                                                              \
    X(RESULT_OK, 1, "success")                                                           \
    X(RESULT_NO_MEMORY, -1, "an allocation failed, or the header text could not be written") \
    X(RESULT_WRITE_FAILED, -5, "a write fell short") \
    X(RESULT_READ_FAILED, -7, "the file ends, or a read or seek on its handle fails, before its header is complete") \
    X(RESULT_NO_FILE_NAME, -8, "the request carries no file name")                       \
    X(RESULT_BAD_FORMAT, -9, "not a PNM file, or its raster cannot be decoded or written") \
    X(RESULT_OPEN_FAILED, -10, "the file could not be opened")                           \
    X(RESULT_HEADER_SYNTAX, -12, "the header holds a byte that is not a digit, whitespace or '#', or a number too large") \
    X(RESULT_BITS_UNSUPPORTED, -27, "the save format is not one of the six, or the bits per pixel or the geometry do not suit it")

enum FltResult {
#define FLT_RESULT_ENUM(name, value, meaning) name = value,
    FLT_RESULT_CODES(FLT_RESULT_ENUM)
#undef FLT_RESULT_ENUM
};

// Host format codes, one per PNM variant.
enum FltFormat {
    FMT_PBM_ASCII = 102, // P1
    FMT_PBM_RAW = 103,   // P4
    FMT_PGM_ASCII = 104, // P2
    FMT_PGM_RAW = 105,   // P5
    FMT_PPM_ASCII = 106, // P3
    FMT_PPM_RAW = 107,   // P6
};

// Bitmap row and colour order codes.
enum {
    ROW_ORDER_TOP_DOWN = 1,
    ROW_ORDER_BOTTOM_UP = 4, // on save: bitmap row 0 is the image's bottom row
    COLOR_ORDER_DEFAULT = 0,
    COLOR_ORDER_GRAY16 = 2, // a graymap whose maxval is above 256
};

// Flags of a delivered strip.
enum {
    STRIP_ALWAYS = 1 + 2,
    STRIP_FIRST = 4,
    STRIP_LAST = 8,
};

// A file handle of the toolkit kernel; -1 when a file did not open.
typedef int32_t FltHandle;
#define FLT_NO_HANDLE ((FltHandle)-1)

// One palette colour: three components (the host decides which is red, green
// and blue; the filter treats them alike) and a byte the filter keeps 0.
typedef struct PaletteEntry {
    uint8_t c[3];
    uint8_t unused;
} PaletteEntry;

#define FLT_MAX_PALETTE 256

// ---------------------------------------------------------------------------
// The host's bitmap. The filter writes rowOrder, colorOrder and the gray
// window on load and reads width, height, paletteCount and rowOrder on save.
typedef struct BitmapDescriptor {
    uint8_t host0[12];
    int32_t width;        // 12
    int32_t height;       // 16
    uint8_t host20[20];
    int32_t paletteCount; // 40
    uint8_t host44[4];
    int32_t rowOrder;     // 48: 1 top-down, 4 bottom-up
    int32_t colorOrder;   // 52
    uint8_t host56[48];
    int32_t grayLowBit;   // 104
    int32_t grayHighBit;  // 108
    uint8_t host112[12];
    int32_t grayMinValue; // 124
    int32_t grayMaxValue; // 128
} BitmapDescriptor;

// ---------------------------------------------------------------------------
// Information.
typedef struct LoadOptions {
    uint8_t host0[20];
    int32_t pageNumber; // 20: in, the page asked for; out, after fltInfo, 1
} LoadOptions;

typedef struct FileInfoRecord {
    uint8_t host0[4];
    int32_t formatCode;   // 4
    uint8_t host8[1024];
    int32_t width;        // 1032
    int32_t height;       // 1036
    int32_t bitsPerPixel; // 1040: 1, 8, 16, 24 or 48
    uint8_t host1044[8];
    uint32_t imageSizeLow;  // 1052: row stride x height, 32-bit
    uint32_t imageSizeHigh; // 1056: always 0
    uint8_t host1060[40];
    int32_t rowOrder;   // 1100: always 1
    int32_t colorOrder; // 1104
    int32_t pageNumber; // 1108: always 1
    int32_t pageCount;  // 1112: always 1
} FileInfoRecord;

typedef struct InfoRequest {
    uint8_t host0[8];
    FltHandle fileHandle;     // 8: open kernel handle, moved by the call
    FileInfoRecord* fileInfo; // 12
    uint8_t host16[20];
    LoadOptions* options; // 36
} InfoRequest;

// ---------------------------------------------------------------------------
// Load. deliverRows receives every decoded strip (one row with this codec):
// rows of rowStride bytes in the filter's buffer, valid only until the call
// returns; flags STRIP_ALWAYS + STRIP_FIRST on the first and + STRIP_LAST on
// the last; anything but RESULT_OK ends the load with it.
typedef int32_t(FLT_CALL* DeliverRowsFn)(uint32_t callbackValueA, BitmapDescriptor* bitmap,
                                         uint8_t* strip, int32_t flags, int32_t firstRow,
                                         int32_t rowCount, uint32_t callbackValueB);

typedef struct LoadRequest {
    const FltChar16* fileName;  // 0: null means no name
    BitmapDescriptor* bitmap;   // 4
    uint8_t host8[4];
    DeliverRowsFn deliverRows;  // 12
    uint32_t callbackValueB;    // 16
    uint8_t host20[36];
    uint32_t callbackValueA;    // 56
    uint8_t host60[1988];
    LoadOptions* options;       // 2048: must be valid; only read
} LoadRequest;

// ---------------------------------------------------------------------------
// Save. saveBegin stores the context, the row buffer and the block pointer
// through the addresses it gets and may change the flags; fetchRows fills the
// row buffer with one strip; saveEnd is called exactly once whenever
// saveBegin was. The flags are the host's: the filter never interprets them.
// A null block, or one whose bytes 8, 9 or 10 are not all zero, makes the
// filter save every fetched strip as its negative: the complement, for a
// graymap of maxval M each byte v as M - min(v, M).
typedef int32_t(FLT_CALL* SaveBeginFn)(BitmapDescriptor* bitmap, uint32_t* context,
                                       int32_t bitsPerPixel, uint32_t* flags,
                                       uint8_t** rowBuffer, int32_t rowsPerStrip,
                                       uint32_t callbackValueA, uint32_t callbackValueB,
                                       const uint8_t** block);
typedef int32_t(FLT_CALL* FetchRowsFn)(BitmapDescriptor* bitmap, uint32_t context,
                                       uint8_t* rowBuffer, int32_t rowIndex,
                                       int32_t rowsPerStrip, uint32_t flags,
                                       uint32_t callbackValueA, uint32_t callbackValueB,
                                       const uint8_t* block);
typedef int32_t(FLT_CALL* SaveEndFn)(BitmapDescriptor* bitmap, uint32_t* context,
                                     uint32_t* flags, uint8_t** rowBuffer,
                                     const uint8_t** block);

typedef struct SaveRequest {
    const FltChar16* fileName; // 0: null means no name
    BitmapDescriptor* bitmap; // 4
    int32_t bitsPerPixel;     // 8: 1 for PBM, 8 for PGM, 24 for PPM
    int32_t formatCode;       // 12: FMT_PBM_ASCII .. FMT_PPM_RAW
    uint32_t flags;           // 16: saveBegin's value is copied back here
    uint32_t callbackValueA;  // 20
    uint32_t callbackValueB;  // 24
    uint8_t host28[832];
    SaveBeginFn saveBegin;    // 860
    SaveEndFn saveEnd;        // 864
    FetchRowsFn fetchRows;    // 868
} SaveRequest;

// A block for saveBegin to hand out: 11 bytes, of which the filter tests the
// three at 8..10. All zero, as FLT_SAVE_BLOCK_AS_FETCHED leaves them, saves
// the rows as fetchRows gives them.
typedef struct FltSaveBlock {
    uint8_t host0[8];
    uint8_t complement[3]; // 8..10: any of them not zero saves a negative
} FltSaveBlock;

#define FLT_SAVE_BLOCK_AS_FETCHED {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}}

// ---------------------------------------------------------------------------
// The three exports, undecorated names, one record pointer each, and their
// types for GetProcAddress.
int32_t FLT_CALL fltInfo(InfoRequest* request);
int32_t FLT_CALL fltLoad(LoadRequest* request);
int32_t FLT_CALL fltSave(SaveRequest* request);

typedef int32_t(FLT_CALL* FltInfoFn)(InfoRequest* request);
typedef int32_t(FLT_CALL* FltLoadFn)(LoadRequest* request);
typedef int32_t(FLT_CALL* FltSaveFn)(SaveRequest* request);

#ifdef __cplusplus
} // extern "C"
#endif

FLT_STATIC_ASSERT(sizeof(FltChar16) == 2, "a name unit is 16 bits");
FLT_STATIC_ASSERT(sizeof(PaletteEntry) == 4, "palette entry");
FLT_STATIC_ASSERT(sizeof(FltSaveBlock) == 11 && offsetof(FltSaveBlock, complement) == 8, "save block");

#if defined(__i386__) || defined(_M_IX86)
#define FLT_AT(type, field, offset) FLT_STATIC_ASSERT(offsetof(type, field) == offset, #type "." #field)
FLT_AT(BitmapDescriptor, width, 12);
FLT_AT(BitmapDescriptor, height, 16);
FLT_AT(BitmapDescriptor, paletteCount, 40);
FLT_AT(BitmapDescriptor, rowOrder, 48);
FLT_AT(BitmapDescriptor, colorOrder, 52);
FLT_AT(BitmapDescriptor, grayLowBit, 104);
FLT_AT(BitmapDescriptor, grayHighBit, 108);
FLT_AT(BitmapDescriptor, grayMinValue, 124);
FLT_AT(BitmapDescriptor, grayMaxValue, 128);
FLT_AT(LoadOptions, pageNumber, 20);
FLT_AT(FileInfoRecord, formatCode, 4);
FLT_AT(FileInfoRecord, width, 1032);
FLT_AT(FileInfoRecord, height, 1036);
FLT_AT(FileInfoRecord, bitsPerPixel, 1040);
FLT_AT(FileInfoRecord, imageSizeLow, 1052);
FLT_AT(FileInfoRecord, imageSizeHigh, 1056);
FLT_AT(FileInfoRecord, rowOrder, 1100);
FLT_AT(FileInfoRecord, colorOrder, 1104);
FLT_AT(FileInfoRecord, pageNumber, 1108);
FLT_AT(FileInfoRecord, pageCount, 1112);
FLT_AT(InfoRequest, fileHandle, 8);
FLT_AT(InfoRequest, fileInfo, 12);
FLT_AT(InfoRequest, options, 36);
FLT_AT(LoadRequest, fileName, 0);
FLT_AT(LoadRequest, bitmap, 4);
FLT_AT(LoadRequest, deliverRows, 12);
FLT_AT(LoadRequest, callbackValueB, 16);
FLT_AT(LoadRequest, callbackValueA, 56);
FLT_AT(LoadRequest, options, 2048);
FLT_AT(SaveRequest, fileName, 0);
FLT_AT(SaveRequest, bitmap, 4);
FLT_AT(SaveRequest, bitsPerPixel, 8);
FLT_AT(SaveRequest, formatCode, 12);
FLT_AT(SaveRequest, flags, 16);
FLT_AT(SaveRequest, callbackValueA, 20);
FLT_AT(SaveRequest, callbackValueB, 24);
FLT_AT(SaveRequest, saveBegin, 860);
FLT_AT(SaveRequest, saveEnd, 864);
FLT_AT(SaveRequest, fetchRows, 868);
FLT_STATIC_ASSERT(sizeof(BitmapDescriptor) == 132, "bitmap descriptor");
FLT_STATIC_ASSERT(sizeof(FileInfoRecord) == 1116, "file info record");
FLT_STATIC_ASSERT(sizeof(LoadRequest) == 2052, "load request");
FLT_STATIC_ASSERT(sizeof(SaveRequest) == 872, "save request");
#undef FLT_AT
#endif

#endif // PNM_FILTER_ABI_H
