/* A small kernel over Win32 files that keeps every rule kernelcheck checks
 * but the one named by BREAK (none when BREAK is not defined), for the
 * package test: each build must be reported broken on its rule, with a
 * reason, and never stop the checker short of its verdict. Unbuffered: one
 * system call a read. Its palette calls serve the kit's ToolkitBitmap.
 *
 * BREAK values: the names below, each with what it does. Those marked sound
 * break nothing the filter relies on: it seeks from the start only, and
 * takes a short read as it comes; SEEK_END_REFUSED is sound too (seeks past
 * the end of the file fail, which no rule asks for), and
 * USES_HELPER (built by the test against kernelhelper.dll, a DLL of the
 * kernel's own folder) fills through that DLL. */
#include <string.h>
#include <windows.h>

#include "kernel.h"
#include "toolkitBitmap.h"

#define SLOTS 64
/* Numbers, as the preprocessor compares them. */
#define MISSING_OPENS 1          /* a missing file opens for reading */
#define KEEPS_CONTENT 2          /* a write open does not empty the file */
#define ZERO_BEFORE_END 3        /* a read above 4 KiB returns 0 */
#define READS_PAST_END 4         /* a read at the end claims its count */
#define SEEK_RESULT 5            /* seeks return 0 */
#define CURRENT_IS_START 6       /* sound: an offset from the current position is taken from the start */
#define FAILED_WRITE_OK 7        /* a failed write claims its count */
#define SHARED_POSITION 8        /* one position for every handle */
#define NO_EMPTY_BLOCK 9         /* a 0-byte block is null */
#define FILL_ONE_MORE 10         /* fill sets a byte too many */
#define COPY_ONE_LESS 11         /* copy leaves the last byte */
#define CRASHES_ON_EMPTY_FILL 12 /* a fill of 0 bytes writes through a null pointer */
#define BUFFERED_WRITES 13       /* writes gather in a buffer that hostClose flushes */
#define UNLOCKED_FREE_LIST 14    /* blocks come from a free list without a lock */
#define SET_PALETTE_SHORT 15     /* hostSetPalette sets paletteCount one short */
#define GET_PALETTE_SHORT 16     /* hostGetPalette copies one entry short */
#define GET_PALETTE_LONG 17      /* hostGetPalette copies one entry too many */
#define GET_PALETTE_ZERO 18      /* hostGetPalette returns 0 */
#define WINDOW_LEAK 19           /* a 64 KiB read window per open, never freed */
#define HANDLE_LEAK 20           /* hostClose leaves the file open */
#define FILL_16_BITS 21          /* hostFill uses 16 bits of its count */
#define LOCK_OPEN_TO_CLOSE 22    /* one lock held from hostOpen to hostClose */
#define UNLOCKED_TABLE 23        /* the handle table is searched and claimed without a lock */
#define GIVE_BACK_OLD 24         /* sound: a seek from the current position returns the old position */
#define GROWS_AT_CLOSE 25        /* hostClose adds a byte to a file open for writing */
#define SHARED_CACHE 26          /* one read cache for every handle */
#define EMPTIES_ON_READ 27       /* a read open empties the file */
#define EXITS_IN_CLOSE 28        /* the 25th hostClose ends the process with status 0 */
#define OWN_CRASH_FILTER 29      /* DllMain installs a crash filter that exits with 5; a fill of 0 bytes crashes */
#define HANGS_IN_READ 30         /* a read of 77 bytes never returns */
#define HANGS_IN_DLLMAIN 31      /* DllMain never returns */
#define WRAPPED_SIZE 32          /* hostAlloc adds a 16-byte header in 32 bits */
#define NO_SHARE_DELETE 33        /* a write open does not share deleting */
#define SEEK_END_REFUSED 34
#define USES_HELPER 35
#define SHORT_READS 36           /* sound: reads stop at 4 KiB */
#ifndef BREAK
#define BREAK 0
#endif
/* Whether this build breaks `rule`: a constant, so the other builds drop
 * the breaking line. */
#define BROKEN(rule) (BREAK == (rule))

static HANDLE files[SLOTS];
static LONG sharedPosition; /* SHARED_POSITION's one position */
static CRITICAL_SECTION openLock; /* LOCK_OPEN_TO_CLOSE's lock */
static LONG closes;

/* BUFFERED_WRITES' buffer, one per slot. */
static struct {
    char bytes[65536];
    DWORD held;
} pending[SLOTS];

/* SHARED_CACHE's one cache: 4 KiB of some file from `cacheStart` on. */
static char cache[4096];
static LONG cacheStart = -1, cacheBytes;

/* UNLOCKED_FREE_LIST's list of blocks taken back. */
typedef struct FreeBlock {
    struct FreeBlock* next;
    uint32_t bytes;
} FreeBlock;
static FreeBlock* volatile freeList;

#if BREAK == USES_HELPER
__declspec(dllimport) void helperFill(void* destination, int fillByte, uint32_t count);
#endif

static void widenRace(void) { /* widens a race's window, as a slow path would */
    volatile int i;
    for (i = 0; i < 200; ++i) {
    }
}

static HANDLE fileOf(FltHandle handle) {
    return handle >= 1 && handle <= SLOTS ? files[handle - 1] : INVALID_HANDLE_VALUE;
}

static LONG WINAPI exitFive(EXCEPTION_POINTERS* exception) {
    (void)exception;
    ExitProcess(5);
    return EXCEPTION_EXECUTE_HANDLER;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module; (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    InitializeCriticalSection(&openLock);
    if (BROKEN(OWN_CRASH_FILTER)) SetUnhandledExceptionFilter(exitFive);
    if (BROKEN(HANGS_IN_DLLMAIN)) Sleep(INFINITE);
    return TRUE;
}

void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count) {
    if (BROKEN(FILL_ONE_MORE) && count) ++count;
    if (BROKEN(FILL_16_BITS)) count &= 0xFFFF;
    if ((BROKEN(CRASHES_ON_EMPTY_FILL) || BROKEN(OWN_CRASH_FILTER)) && !count) *(volatile char*)(uintptr_t)fillByte = 0;
#if BREAK == USES_HELPER
    helperFill(destination, fillByte, count);
#else
    memset(destination, fillByte, count);
#endif
}

void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count) {
    if (BROKEN(COPY_ONE_LESS) && count) --count;
    memcpy(destination, source, count);
}

void* FLT_CALL hostAlloc(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag) {
    (void)kind; (void)line; (void)tag;
    if (BROKEN(NO_EMPTY_BLOCK) && count == 0) return NULL;
    if (BROKEN(WRAPPED_SIZE)) {
        char* block = (char*)HeapAlloc(GetProcessHeap(), 0, count + 16u);
        return block ? block + 16 : NULL;
    }
    if (BROKEN(UNLOCKED_FREE_LIST)) {
        FreeBlock* block = freeList;
        if (count > 0x10000000u) return NULL;
        if (block && block->bytes >= count) {
            widenRace();
            freeList = block->next;
            return block + 1;
        }
        block = (FreeBlock*)HeapAlloc(GetProcessHeap(), 0, sizeof(FreeBlock) + (count > 70000 ? count : 70000));
        if (!block) return NULL;
        block->bytes = count > 70000 ? count : 70000;
        return block + 1;
    }
    return HeapAlloc(GetProcessHeap(), 0, count ? count : 1);
}

void FLT_CALL hostFree(void* block, int32_t line, const FltChar16* tag) {
    (void)line; (void)tag;
    if (BROKEN(WRAPPED_SIZE)) block = (char*)block - 16;
    if (BROKEN(UNLOCKED_FREE_LIST)) {
        FreeBlock* freed = (FreeBlock*)block - 1;
        freed->next = freeList;
        widenRace();
        freeList = freed;
        return;
    }
    HeapFree(GetProcessHeap(), 0, block);
}

/* UNLOCKED_TABLE's search: the first free slot, found before the file opens
 * and taken after, without a lock. */
static LONG freeSlot(void) {
    LONG i;
    for (i = 0; i < SLOTS; ++i)
        if (!files[i]) return i;
    return -1;
}

static FltHandle claimSlot(HANDLE file, LONG found) {
    LONG i;
    if (BROKEN(UNLOCKED_TABLE)) {
        if (found < 0) return FLT_NO_HANDLE;
        files[found] = file;
        return found + 1;
    }
    for (i = 0; i < SLOTS; ++i)
        if (InterlockedCompareExchangePointer(&files[i], file, NULL) == NULL) return i + 1;
    return FLT_NO_HANDLE;
}

FltHandle FLT_CALL hostOpen(const FltChar16* fileName, int32_t access, int32_t permission) {
    const int write = access != OPEN_READ_ACCESS;
    DWORD disposition = write ? CREATE_ALWAYS : OPEN_EXISTING;
    const LONG found = BROKEN(UNLOCKED_TABLE) ? freeSlot() : -1;
    HANDLE file;
    FltHandle handle;
    (void)permission;
    if (BROKEN(KEEPS_CONTENT) && write) disposition = OPEN_ALWAYS;
    if (BROKEN(EMPTIES_ON_READ) && !write) disposition = TRUNCATE_EXISTING;
    file = CreateFileW((const wchar_t*)fileName,
                       write || BROKEN(EMPTIES_ON_READ) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | (BROKEN(NO_SHARE_DELETE) && write ? 0 : FILE_SHARE_DELETE),
                       NULL, disposition,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return BROKEN(MISSING_OPENS) ? 0 : FLT_NO_HANDLE;
    handle = claimSlot(file, found);
    if (handle == FLT_NO_HANDLE) {
        CloseHandle(file);
        return FLT_NO_HANDLE;
    }
    if (BROKEN(WINDOW_LEAK)) HeapAlloc(GetProcessHeap(), 0, 65536);
    if (BROKEN(LOCK_OPEN_TO_CLOSE)) EnterCriticalSection(&openLock);
    if (BROKEN(BUFFERED_WRITES)) pending[handle - 1].held = 0;
    return handle;
}

void FLT_CALL hostClose(FltHandle handle) {
    const HANDLE file = fileOf(handle);
    DWORD moved;
    if (file == INVALID_HANDLE_VALUE || !file) return;
    if (BROKEN(EXITS_IN_CLOSE) && InterlockedIncrement(&closes) == 25) ExitProcess(0);
    if (BROKEN(BUFFERED_WRITES) && pending[handle - 1].held)
        WriteFile(file, pending[handle - 1].bytes, pending[handle - 1].held, &moved, NULL); /* its failure is lost */
    if (BROKEN(GROWS_AT_CLOSE)) {
        DWORD flags = 0;
        if (GetHandleInformation(file, &flags)) WriteFile(file, "", 1, &moved, NULL); /* fails on a read handle */
    }
    files[handle - 1] = NULL;
    if (!BROKEN(HANDLE_LEAK)) CloseHandle(file);
    if (BROKEN(SHARED_CACHE)) cacheStart = -1;
    if (BROKEN(LOCK_OPEN_TO_CLOSE)) LeaveCriticalSection(&openLock);
}

int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count) {
    const HANDLE file = fileOf(handle);
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    if (BROKEN(HANGS_IN_READ) && count == 77) Sleep(INFINITE);
    if (BROKEN(SHORT_READS) && count > 4096) count = 4096;
    if (BROKEN(ZERO_BEFORE_END) && count > 4096) return 0;
    if (BROKEN(SHARED_POSITION)) SetFilePointer(file, sharedPosition, NULL, FILE_BEGIN);
    if (BROKEN(SHARED_CACHE) && count <= sizeof cache) {
        /* Serves from the cache whichever handle filled it. */
        const LONG at = (LONG)SetFilePointer(file, 0, NULL, FILE_CURRENT);
        if (cacheStart < 0 || at < cacheStart || at + (LONG)count > cacheStart + cacheBytes) {
            DWORD filled = 0;
            if (!ReadFile(file, cache, sizeof cache, &filled, NULL)) return -1;
            cacheStart = at;
            cacheBytes = (LONG)filled;
        }
        got = at - cacheStart + (LONG)count <= cacheBytes ? count : (DWORD)(cacheBytes - (at - cacheStart));
        memcpy(buffer, cache + (at - cacheStart), got);
        SetFilePointer(file, at + (LONG)got, NULL, FILE_BEGIN);
        return (int32_t)got;
    }
    if (!ReadFile(file, buffer, count, &got, NULL)) return -1;
    if (BROKEN(SHARED_POSITION)) sharedPosition += (LONG)got;
    if (BROKEN(READS_PAST_END) && got == 0) return (int32_t)count;
    return (int32_t)got;
}

int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count) {
    const HANDLE file = fileOf(handle);
    DWORD wrote = 0;
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    if (BROKEN(BUFFERED_WRITES) && count <= sizeof pending[0].bytes - pending[handle - 1].held) {
        memcpy(pending[handle - 1].bytes + pending[handle - 1].held, buffer, count);
        pending[handle - 1].held += count;
        return (int32_t)count;
    }
    if (BROKEN(BUFFERED_WRITES) && pending[handle - 1].held) {
        WriteFile(file, pending[handle - 1].bytes, pending[handle - 1].held, &wrote, NULL);
        pending[handle - 1].held = 0;
    }
    if (!WriteFile(file, buffer, count, &wrote, NULL)) return BROKEN(FAILED_WRITE_OK) ? (int32_t)count : -1;
    return (int32_t)wrote;
}

int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    const HANDLE file = fileOf(handle);
    LARGE_INTEGER move, now, before, size;
    DWORD method = origin == SEEK_FROM_CURRENT ? FILE_CURRENT : FILE_BEGIN;
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    if (BROKEN(CURRENT_IS_START)) method = FILE_BEGIN;
    move.LowPart = offsetLow;
    move.HighPart = offsetHigh;
    if (BROKEN(SHARED_POSITION)) {
        if (method == FILE_CURRENT) move.QuadPart += sharedPosition;
        method = FILE_BEGIN;
    }
    before.QuadPart = 0;
    SetFilePointerEx(file, before, &before, FILE_CURRENT);
    if (!SetFilePointerEx(file, move, &now, method)) return -1;
    if (BROKEN(SEEK_END_REFUSED) && GetFileSizeEx(file, &size) && now.QuadPart > size.QuadPart) {
        SetFilePointerEx(file, before, NULL, FILE_BEGIN);
        return -1;
    }
    if (BROKEN(SHARED_POSITION)) sharedPosition = (LONG)now.QuadPart;
    if (BROKEN(SEEK_RESULT)) return 0;
    if (BROKEN(GIVE_BACK_OLD) && origin == SEEK_FROM_CURRENT) return (int32_t)before.QuadPart;
    return now.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)now.QuadPart;
}

int32_t FLT_CALL hostGetPalette(BitmapDescriptor* descriptor, int32_t first, int32_t count, PaletteEntry* entries) {
    const ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap) return KERNEL_NOT_TOOLKIT_BITMAP;
    if (first < 0 || count < 0 || first + count > bitmap->descriptor.paletteCount) return KERNEL_PALETTE_RANGE;
    if (BROKEN(GET_PALETTE_SHORT) && count) --count;
    if (BROKEN(GET_PALETTE_LONG) && count < FLT_MAX_PALETTE) ++count;
    memcpy(entries, bitmap->palette + first, (size_t)count * sizeof *entries);
    return BROKEN(GET_PALETTE_ZERO) ? 0 : 1;
}

void FLT_CALL hostSetPalette(BitmapDescriptor* descriptor, const PaletteEntry* entries, int32_t count) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || count < 0 || count > FLT_MAX_PALETTE) return;
    memcpy(bitmap->palette, entries, (size_t)count * sizeof *entries);
    bitmap->descriptor.paletteCount = BROKEN(SET_PALETTE_SHORT) ? count - 1 : count;
}
