// The toolkit kernel operations the filter calls: all of its memory, file and
// palette work goes through these. On Windows the filter imports them from
// the kernel DLL by ordinal only (kernel.def: the number after each name
// below); natively a kernel library linked into the program defines them.
// Every argument and result is 32 bits wide on the 32-bit target, and every
// operation uses FLT_CALL, stdcall on 32-bit x86. A kernel must allow
// concurrent calls from several threads: the filter keeps no state and a
// host may run loads and saves side by side.
//
// For each operation: what the filter passes, and what it relies on in the
// answer. A result the filter does not examine is marked so.
#ifndef PNM_KERNEL_H
#define PNM_KERNEL_H

#include <stdint.h>

#include "abi/filter_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Values the filter passes.
enum {
    KERNEL_ALLOC_KIND = 1,        // hostAlloc's first argument, always
    OPEN_READ_ACCESS = 0,         // hostOpen on load: an existing file, for reading
    OPEN_READ_PERMISSION = 0x100,
    OPEN_WRITE_ACCESS = 0x102,    // hostOpen on save: for writing, created when missing
    OPEN_WRITE_PERMISSION = 0x80,
    SEEK_FROM_START = 0,          // hostSeek origins
    SEEK_FROM_CURRENT = 1,
};

// 146: sets `count` bytes at `destination` to `fillByte` (the filter passes
// 0). Not examined.
void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count);

// 144: copies `count` bytes between areas that do not overlap. Not examined.
void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count);

// 135: a block of at least `count` bytes, null when out of memory. `kind` is
// KERNEL_ALLOC_KIND; `line` and `tag` (the calling source file's wide name)
// serve only the kernel's record of allocations. The filter frees every
// block it allocates before the call that allocated it returns.
void* FLT_CALL hostAlloc(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag);

// 137: takes back a block of hostAlloc. Not examined.
void FLT_CALL hostFree(void* block, int32_t line, const FltChar16* tag);

// 184: a handle for the zero-terminated UTF-16 `fileName`, FLT_NO_HANDLE (-1)
// when it does not open. Load passes OPEN_READ_ACCESS and
// OPEN_READ_PERMISSION; save OPEN_WRITE_ACCESS and OPEN_WRITE_PERMISSION.
// The filter never truncates a file: whether a write open empties an
// existing one is the kernel's choice.
FltHandle FLT_CALL hostOpen(const FltChar16* fileName, int32_t access, int32_t permission);

// 183: closes a handle of hostOpen. Not examined. fltInfo never closes the
// handle it is given; that stays the host's.
void FLT_CALL hostClose(FltHandle handle);

// 185: the bytes read, `count` unless the file ends first; 0 or less when
// none were.
int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count);

// 188: the bytes written; the filter counts a write as done only when this
// equals `count` (0 for 0).
int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count);

// 187: moves to a signed 64-bit offset, given in two halves, from the start
// (SEEK_FROM_START) or the current position (SEEK_FROM_CURRENT). The new
// position, negative on failure, which the filter examines at every seek.
// Seeks on a read handle must work: a failed one ends fltInfo with
// RESULT_READ_FAILED and fltLoad with RESULT_BAD_FORMAT.
int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);

// 74: copies the bitmap's palette entries `first` .. `first + count - 1`
// into `entries`. 1 on success; any other value is a failure, which fltSave
// returns as its own result. The filter passes 0 for `first`, the bitmap's
// paletteCount (at most 256) for `count`, and a 256-entry array.
int32_t FLT_CALL hostGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries);

// 216: gives the bitmap `count` palette entries (1 .. 256), which also sets
// its paletteCount. Not examined: a load goes on whatever the kernel did.
void FLT_CALL hostSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count);

#ifdef __cplusplus
} // extern "C"

// A signed 64-bit seek offset in the kernel's two halves.
inline int32_t hostSeek64(FltHandle handle, int64_t offset, int32_t origin) {
    const uint64_t bits = static_cast<uint64_t>(offset);
    return hostSeek(handle, static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)), origin);
}

// Allocation and release carry the calling driver's source-file tag (a
// constant wide name the driver defines as kSourceTag) and the line.
#define HOST_ALLOC(count) hostAlloc(KERNEL_ALLOC_KIND, (count), __LINE__, kSourceTag)
#define HOST_FREE(block) hostFree((block), __LINE__, kSourceTag)
#endif

#endif // PNM_KERNEL_H
