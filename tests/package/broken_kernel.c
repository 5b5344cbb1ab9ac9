/* A small kernel over Win32 files that keeps every rule kernelcheck checks
 * but the one named by BREAK (none when BREAK is not defined), for the
 * package test: each build must be reported broken on its rule, with a
 * reason, and never crash the checker. Unbuffered: one system call a read.
 *
 * BREAK values: MISSING_OPENS (a missing file opens for reading),
 * KEEPS_CONTENT (a write open does not empty the file), SHORT_READS (reads
 * stop at 4 KiB), READS_PAST_END (a read at the end claims its count),
 * SEEK_RESULT (seeks return 0), CURRENT_IS_START (an offset from the current
 * position is taken from the start), FAILED_WRITE_OK (a failed write claims
 * its count), SHARED_POSITION (one position for every handle), NO_EMPTY_BLOCK
 * (a 0-byte block is null), FILL_ONE_MORE (fill sets a byte too many),
 * COPY_ONE_LESS (copy leaves the last byte), CRASHES_ON_EMPTY_FILL (a fill of
 * 0 bytes writes through a null pointer). */
#include <string.h>
#include <windows.h>

#include "kernel.h"

#define SLOTS 64
/* Numbers, as the preprocessor compares them. */
#define MISSING_OPENS 1
#define KEEPS_CONTENT 2
#define SHORT_READS 3
#define READS_PAST_END 4
#define SEEK_RESULT 5
#define CURRENT_IS_START 6
#define FAILED_WRITE_OK 7
#define SHARED_POSITION 8
#define NO_EMPTY_BLOCK 9
#define FILL_ONE_MORE 10
#define COPY_ONE_LESS 11
#define CRASHES_ON_EMPTY_FILL 12
#ifndef BREAK
#define BREAK 0
#endif
/* Whether this build breaks `rule`: a constant, so the other builds drop
 * the breaking line. */
#define BROKEN(rule) (BREAK == (rule))

static HANDLE files[SLOTS];
static LONG sharedPosition; /* SHARED_POSITION's one position */

static HANDLE fileOf(FltHandle handle) {
    return handle >= 1 && handle <= SLOTS ? files[handle - 1] : INVALID_HANDLE_VALUE;
}

void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count) {
    if (BROKEN(FILL_ONE_MORE) && count) ++count;
    if (BROKEN(CRASHES_ON_EMPTY_FILL) && !count) *(volatile char*)(uintptr_t)fillByte = 0;
    memset(destination, fillByte, count);
}

void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count) {
    if (BROKEN(COPY_ONE_LESS) && count) --count;
    memcpy(destination, source, count);
}

void* FLT_CALL hostAlloc(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag) {
    (void)kind; (void)line; (void)tag;
    if (BROKEN(NO_EMPTY_BLOCK) && count == 0) return NULL;
    return HeapAlloc(GetProcessHeap(), 0, count ? count : 1);
}

void FLT_CALL hostFree(void* block, int32_t line, const FltChar16* tag) {
    (void)line; (void)tag;
    HeapFree(GetProcessHeap(), 0, block);
}

FltHandle FLT_CALL hostOpen(const FltChar16* fileName, int32_t access, int32_t permission) {
    const int write = access != OPEN_READ_ACCESS;
    DWORD disposition = write ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE file;
    LONG i;
    (void)permission;
    if (BROKEN(KEEPS_CONTENT) && write) disposition = OPEN_ALWAYS;
    file = CreateFileW((const wchar_t*)fileName, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, disposition,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return BROKEN(MISSING_OPENS) ? 0 : FLT_NO_HANDLE;
    for (i = 0; i < SLOTS; ++i)
        if (InterlockedCompareExchangePointer(&files[i], file, NULL) == NULL) return i + 1;
    CloseHandle(file);
    return FLT_NO_HANDLE;
}

void FLT_CALL hostClose(FltHandle handle) {
    const HANDLE file = fileOf(handle);
    if (file == INVALID_HANDLE_VALUE || !file) return;
    files[handle - 1] = NULL;
    CloseHandle(file);
}

int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count) {
    const HANDLE file = fileOf(handle);
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    if (BROKEN(SHORT_READS) && count > 4096) count = 4096;
    if (BROKEN(SHARED_POSITION)) SetFilePointer(file, sharedPosition, NULL, FILE_BEGIN);
    if (!ReadFile(file, buffer, count, &got, NULL)) return -1;
    if (BROKEN(SHARED_POSITION)) sharedPosition += (LONG)got;
    if (BROKEN(READS_PAST_END) && got == 0) return (int32_t)count;
    return (int32_t)got;
}

int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count) {
    const HANDLE file = fileOf(handle);
    DWORD wrote = 0;
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    if (!WriteFile(file, buffer, count, &wrote, NULL)) return BROKEN(FAILED_WRITE_OK) ? (int32_t)count : -1;
    return (int32_t)wrote;
}

int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    const HANDLE file = fileOf(handle);
    LARGE_INTEGER move, now;
    DWORD method = origin == SEEK_FROM_CURRENT ? FILE_CURRENT : FILE_BEGIN;
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    if (BROKEN(CURRENT_IS_START)) method = FILE_BEGIN;
    move.LowPart = offsetLow;
    move.HighPart = offsetHigh;
    if (BROKEN(SHARED_POSITION)) {
        if (method == FILE_CURRENT) move.QuadPart += sharedPosition;
        method = FILE_BEGIN;
    }
    if (!SetFilePointerEx(file, move, &now, method)) return -1;
    if (BROKEN(SHARED_POSITION)) sharedPosition = (LONG)now.QuadPart;
    if (BROKEN(SEEK_RESULT)) return 0;
    return now.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)now.QuadPart;
}

/* The checker serves the palette calls itself. */
int32_t FLT_CALL hostGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
    (void)bitmap; (void)first; (void)count; (void)entries;
    return 0;
}

void FLT_CALL hostSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    (void)bitmap; (void)entries; (void)count;
}
