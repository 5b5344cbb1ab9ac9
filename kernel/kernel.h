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
//     would be RESULT_OK and the file cut short. The filter reads and writes
//     through blocks of its own, so a kernel needs no buffer (see below).
//  2. End of file: a read returns 0 or less (0 and -1 alike) at the end of
//     the file, and only there: a read that gives no byte before the end
//     cuts the file short. Anywhere, a read may give fewer bytes than asked;
//     the filter asks again.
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
//  8. Seek results: the position asked for, exactly (2^31-1 for any position
//     past it); any other answer fails the call as a failed seek does (see
//     hostSeek).
//  9. Seeks past the end, and from the current position: the filter makes
//     neither (it seeks from the start, to 0 and to a position it has read
//     up to), so a kernel may refuse a seek past the end of the file.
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
//
// The filter does its own buffering, so a kernel needs none: every call is
// worth passing straight to the system. fltLoad reads its file once, front
// to back from the start, in reads of FILE_BLOCK_BYTES into a block of its
// own, from which the header reader and the row decoders take their bytes;
// fltInfo reads the same way through INFO_BLOCK_BYTES on its stack, only as
// far as the header needs. No byte is read twice in one call, and nothing is
// given back by seeking. fltSave writes the header with one write, then the
// raster through a block of its own in writes of exactly FILE_BLOCK_BYTES,
// the last one shorter. No read or write asks for 0 bytes.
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
    FILE_BLOCK_BYTES = 65536,     // every read of fltLoad, every raster write of fltSave but its last
    INFO_BLOCK_BYTES = 2048,      // every read of fltInfo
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

// 185: reads up to `count` bytes into `buffer`: FILE_BLOCK_BYTES (65,536)
// on a handle fltLoad opened, INFO_BLOCK_BYTES (2,048) on the handle given
// to fltInfo, each read starting where the last one ended (the first at
// offset 0, after the rewind of hostSeek). Relied on: the bytes read, 1 to
// `count`; fewer than `count` are taken as they come and the next read asks
// for `count` again; 0 and -1 (any value below 1) alike mean no byte was
// read, which the filter takes as the end of the file: it reads no more in
// that call. So fltLoad makes at most (the file's size / 65,536, rounded
// up) + 1 reads, and fewer when its rows end sooner (a 16 x 16 P5: one).
// Examined: every result.
int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count);

// 188: writes `count` bytes, never 0: on a handle fltSave opened, the
// header text in one write (after the rewind of hostSeek), then the raster
// in writes of exactly FILE_BLOCK_BYTES, the last one shorter (a row may
// span two writes). Relied on: the bytes written; the filter counts a write
// as done only when this equals `count`, so a write that fails in part or
// whole must return less; after it the filter writes nothing more, and the
// file holds a prefix of the whole. Examined: every result.
int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count);

// 187: moves to a signed 64-bit offset, given in two halves, from the start
// (SEEK_FROM_START) or the current position (SEEK_FROM_CURRENT). The filter
// passes only SEEK_FROM_START, and seeks only so: fltInfo to 0 before its
// first read and, once the header is read, to the offset just behind it
// (after a header that fails, behind the byte that stopped it), where it
// leaves the host's handle; fltLoad to 0 before its first read;
// fltSave to 0 just after the open, before the header is written. Relied
// on: the new position, 0 or more (2^31-1 for any position past it), or a
// negative value on failure. Examined: every result; an answer other than
// the position asked for ends the call as a failed seek does (fltInfo:
// RESULT_READ_FAILED, fltLoad: RESULT_BAD_FORMAT, fltSave: RESULT_NO_MEMORY,
// as for a failed header write). A kernel over a stream that cannot seek
// must buffer it whole, or copy it to a file first.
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

// Moves to `offset` (0 or more) from the start of the file; true only when
// the kernel answers that very position (2^31 - 1 for any past it). Any
// other answer, a failure or a position elsewhere, would put the next read
// or write in the wrong place.
inline bool hostSeekTo(FltHandle handle, int64_t offset) {
    const int64_t answer = offset < INT32_MAX ? offset : INT32_MAX;
    return hostSeek64(handle, offset, SEEK_FROM_START) == answer;
}

// Allocation and release carry the calling driver's source-file tag (a
// constant wide name the driver defines as kSourceTag) and the line.
#define HOST_ALLOC(count) hostAlloc(KERNEL_ALLOC_KIND, (count), __LINE__, kSourceTag)
#define HOST_FREE(block) hostFree((block), __LINE__, kSourceTag)
#endif

#endif // PNM_KERNEL_H
