// The toolkit kernel's contract: the eleven operations the filter calls for
// all of its memory, file and palette work. It is normative: a kernel that
// keeps every rule below works with the filter; kernelcheck.exe checks them
// call by call and then through the filter.
//
// On Windows the filter imports the operations by ordinal only (the number
// after each name below) from the module named hostkernel.dll: a kernel
// under another name makes LoadLibrary of the filter fail (error 126). A
// toolkit whose kernel lives in another DLL puts a hostkernel.dll of its own
// beside the filter that exports these ordinals and calls on (the kit's
// forwarding kernel, examples/forwarding_kernel.c); ordinal forwarders in a
// .def do not work with GNU ld or lld-link. The ordinals are listed in the
// kit's lib/hostkernel.def (GNU ld: decorated names) and
// lib/hostkernel_msvc.def (the MSVC linker: undecorated names), and in the
// source tree's kernel/kernel.def, from which the filter is linked.
// Natively a kernel library linked into the program defines the operations.
//
// Every argument and result is 32 bits wide on the 32-bit target, and every
// operation uses FLT_CALL, stdcall on 32-bit x86. Besides what each
// operation says below, a kernel keeps these rules (kernelcheck.exe checks
// each of them but two that no run shows: the result of a seek past 2^31-1
// in 8, and the file name's life in 12):
//  1. Buffering: a write reaches the file (a second handle reads it) before
//     hostWrite returns. hostClose returns nothing, so a kernel that gathered
//     writes could not report a failed last flush: on a full disk the save
//     would be RESULT_OK and the file cut short. Reads may be buffered, each
//     handle on its own (and should be: see hostRead).
//  2. End of file: a read across it returns the bytes left, a read at or
//     after it 0 or less (0 and -1 alike); a read is short nowhere else.
//  3. Share modes (Windows): see hostOpen; a read open beside a host handle
//     that reads and writes the file, a write open beside the safe-save
//     recipe's GENERIC_READ | DELETE handle.
//  4. The reserved handle: -1 only. 0 and every other value are handles.
//  5. Alignment: a block need not be aligned nor cleared.
//  6. Concurrency: calls come from any thread, at the same time on different
//     handles and blocks (the filter keeps no state, and a host runs loads
//     and saves side by side): blocks allocated, filled and freed, and
//     handles opened and closed, on several threads at once. The filter
//     never uses one handle on two threads at once.
//  7. Nesting: a host may call the filter from inside a filter callback (a
//     load from inside deliverRows works), so the kernel is entered again on
//     that thread while a handle of the outer call is open; and another
//     thread opens files meanwhile. Hold no lock from one call to the next.
//  8. Seek results: the new position, exactly (2^31-1 for any position past
//     it); see hostSeek.
//  9. Seeks past the end: the filter seeks on a read handle only to
//     positions it has read up to, or to 0; a kernel may refuse a seek past
//     the end of the file.
// 10. Large counts: fill and copy take any 32-bit count, past 64 KiB too;
//     hostAlloc of a count it cannot hold returns null, never a smaller
//     block (a size computed in 32 bits, or wrapped by a header the kernel
//     adds, would be overrun).
// 11. Palettes: the palette calls get the bitmaps the host handed the
//     filter, so a kernel knows its own host's bitmap records; kernelcheck
//     makes its bitmaps as the kit's ToolkitBitmap records (toolkitBitmap.h),
//     which a kernel under check must accept as well.
// 12. Resources: every handle closed and block freed gives back all the
//     kernel took for it (a read window too): a host loads and saves without
//     end. The kernel never ends the process, never replaces the process's
//     exception filter, and returns from DllMain and from every call
//     promptly. The file name given to hostOpen lives for that call only.
//
// For each operation: what the filter passes, what it relies on in the
// answer, and whether it examines the result.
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
    OPEN_READ_ACCESS = 0,         // hostOpen on load: an existing file, for reading only
    OPEN_READ_PERMISSION = 0x100, //   (0x100: the owner may read a file the open creates; none is created)
    OPEN_WRITE_ACCESS = 0x102,    // hostOpen on save: 2, for reading and writing, + 0x100, created when missing
    OPEN_WRITE_PERMISSION = 0x80, //   (0x80: the owner may write the file it creates)
    SEEK_FROM_START = 0,          // hostSeek origins
    SEEK_FROM_CURRENT = 1,
};

// 146: sets `count` bytes at `destination` to `fillByte`. The filter passes
// 0, any count including 0 and past 64 KiB, and areas of its own stack as
// well as blocks of hostAlloc. Relied on: exactly `count` bytes set.
// Nothing to examine.
void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count);

// 144: copies `count` bytes (0 included, past 64 KiB too) between areas
// that do not overlap.
// Relied on: exactly `count` bytes copied. Nothing to examine.
void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count);

// 135: a block of at least `count` bytes, null when out of memory (the call
// then fails with RESULT_NO_MEMORY). `kind` is KERNEL_ALLOC_KIND; `line` and
// `tag` (the calling source file's zero-terminated UTF-16 name) serve only
// the kernel's record of allocations. A count of 0 happens (a row of 0
// bytes) and needs a block that is not null. The block need not be aligned
// (the filter reads and writes it byte by byte or unaligned) nor cleared
// (the filter clears what it needs). A count the kernel cannot hold, up to
// 2^32-1, gives null, never a smaller block. Examined: null or not. The
// filter frees every block it allocates before the call that allocated it
// returns.
void* FLT_CALL hostAlloc(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag);

// 137: takes back a block of hostAlloc, each exactly once, never null, on
// the thread that allocated it. Nothing to examine.
void FLT_CALL hostFree(void* block, int32_t line, const FltChar16* tag);

// 184: a handle for the zero-terminated UTF-16 `fileName` (any name the
// system takes, outside ASCII too), FLT_NO_HANDLE (-1) when it does not
// open. -1 is the only reserved value: 0 and every other value are handles,
// and each handle has its own position, independent of every other handle
// and thread. Examined: -1 or not.
// - Load: OPEN_READ_ACCESS, OPEN_READ_PERMISSION: an existing file for
//   reading; a missing file gives -1.
// - Save: OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION: for writing, created
//   when missing, and emptied when it exists: the filter writes from offset
//   0 and never truncates, so the old bytes past the new file would stay.
// Share modes (Windows): a read open should share reading (the host may
// hold the file open); the integration guide's safe-save recipe holds the
// target open with GENERIC_READ | DELETE and FILE_SHARE_READ |
// FILE_SHARE_WRITE, so a write open must share reading and deleting and ask
// for no more than GENERIC_READ | GENERIC_WRITE.
FltHandle FLT_CALL hostOpen(const FltChar16* fileName, int32_t access, int32_t permission);

// 183: closes a handle of hostOpen, once. fltInfo never closes the handle it
// is given; that stays the host's. Nothing to examine.
void FLT_CALL hostClose(FltHandle handle);

// 185: reads up to `count` bytes (1 and 2 in the header, a row or a read
// buffer's worth in the raster: any size, past 64 KiB too) into `buffer`.
// Relied on: the bytes read, exactly `count` unless the file ends first;
// fewer means the file ended; 0 and -1 (any value below 1) alike mean no
// byte was read, which the filter takes as the end of the file. So a read
// may be short only at the end of the file: a kernel over a pipe or socket
// must loop until `count` bytes or the end. Examined: every result.
// Buffer your reads: the header is read one byte per call; a header with a
// maxval (P2, P3, P5, P6) adds one seek of -1 from the current position,
// after the LF bytes that follow the height. A
// header with a 16 MiB comment took 14 s with the stand-in kernel unbuffered
// (one system call per byte) and 1.1 s with its 64 KiB read-ahead, under
// Wine on the machine that builds the kit.
int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count);

// 188: writes `count` bytes (0 happens: a row of 0 bytes). Relied on: the
// bytes written; the filter counts a write as done only when this equals
// `count` (0 for 0), so a write that fails in part or whole must return
// less. Examined: every result.
int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count);

// 187: moves to a signed 64-bit offset, given in two halves, from the start
// (SEEK_FROM_START) or the current position (SEEK_FROM_CURRENT). The filter
// seeks on read handles to 0 from the start before fltInfo reads the header,
// -1 from the current position once in a header with a maxval, to give back
// the first byte after the LF bytes that follow the height, to the first
// raster byte before fltLoad decodes, and back over what
// a P2/P3 block read took past a number, inside or outside what the kernel has
// buffered; on a write handle only to 0 from the start, just after the open,
// before the header is written. Relied on: the new position, 0 or more
// (2^31-1 for any position past it), or a negative value on failure.
// Examined: every result; a failed seek ends the call (fltInfo:
// RESULT_READ_FAILED, fltLoad: RESULT_BAD_FORMAT, fltSave: RESULT_NO_MEMORY,
// as for a failed header write). A kernel over a stream that cannot seek must
// buffer it whole, or copy it to a file first.
int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);

// 74: copies the bitmap's palette entries `first` .. `first + count - 1`
// into `entries`. Called on a PGM or PBM save, before any callback, with 0
// for `first`, the bitmap's paletteCount bounded to 0 .. 256 for `count`,
// and a 256-entry array. Relied on: 1 on success, with exactly `count`
// entries copied (0 included); any other value is a failure, which fltSave
// returns as its own result (keep the kernel's codes apart from the
// filter's). Examined: 1 or not.
int32_t FLT_CALL hostGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries);

// 216: gives the bitmap `count` palette entries (1 .. 256), which also sets
// its paletteCount to `count`. Called on load, before the first row, for a PBM (2) and
// an 8-bit PGM (maxval + 1; 255 for maxval 0). Nothing to examine: a load goes on whatever the
// kernel did.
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
