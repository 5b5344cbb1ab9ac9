// The header of the stand-in kernel, hostkernel.dll: the eleven operations
// of kernel.h, exported by ordinal only, and its named extras for the host:
// its ledger of what is still allocated or open, the size of a block it
// handed out, and the cause of a failed write. The extras are exported by
// their plain names and use the C calling convention (cdecl), not FLT_CALL.
// The filter never calls them.
#ifndef TOOLKIT_KERNEL_H
#define TOOLKIT_KERNEL_H

#include <stdint.h>

#include "kernel/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Problems in the ledger: blocks allocated and not freed, handles opened and
// not closed, and releases of a block the kernel did not hand out (or had
// already taken back).
uint32_t kernelLeakCount(void);

// The same problems as text, one line each ("fltLoad.cpp:88: 12 bytes not
// freed"), zero-terminated and cut to `capacity` bytes; returns the length
// of the whole text without its zero.
uint32_t kernelLeakReport(char* text, uint32_t capacity);

// 1 when `address` lies in a block that hostAlloc handed out and hostFree
// has not taken back, with *bytes set to the count from `address` to the
// block's end; 0 otherwise. A host bounds every strip the filter hands it by
// this, whatever it expected the rows to be.
int32_t kernelBlockBytes(const void* address, uint32_t* bytes);

// The operating system's error code (errno, or GetLastError on Windows) of
// the last hostWrite on the calling thread that moved fewer bytes than asked,
// 0 when none has since the previous call; the call clears it. A host asks
// on the thread that called fltSave, right after it failed, to tell a full
// disk from the filter's own codes.
uint32_t kernelLastWriteError(void);

#ifdef __cplusplus
} // extern "C"
#endif

#endif // TOOLKIT_KERNEL_H
