// The toolkit kernel operations the filter calls: all of its memory, file and
// palette work goes through these. On Windows they are imported from the
// kernel DLL by ordinal only (kernel.def); natively a kernel library linked
// into the program defines them. Every argument and result is 32 bits wide on
// the 32-bit target.
#ifndef PNM_KERNEL_H
#define PNM_KERNEL_H

#include <stdint.h>

#include "Common/filter_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Values the filter passes.
enum {
    KERNEL_ALLOC_KIND = 1, // first argument of hostAlloc
    OPEN_READ_ACCESS = 0,
    OPEN_READ_PERMISSION = 0x100, // open an existing file for reading
    OPEN_WRITE_ACCESS = 0x102,    // open for writing, creating a missing file
    OPEN_WRITE_PERMISSION = 0x80,
    SEEK_FROM_START = 0,
    SEEK_FROM_CURRENT = 1,
};

void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count);           // 146
void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count);         // 144
void* FLT_CALL hostAlloc(int32_t kind, uint32_t count, int32_t line, const char16_t* tag); // 135
void FLT_CALL hostFree(void* block, int32_t line, const char16_t* tag);               // 137
FltHandle FLT_CALL hostOpen(const char16_t* fileName, int32_t access, int32_t permission); // 184
void FLT_CALL hostClose(FltHandle handle);                                             // 183
int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count);             // 185
int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count);      // 188
int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin); // 187
int32_t FLT_CALL hostGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                                PaletteEntry* entries);                                // 74
void FLT_CALL hostSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count); // 216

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
