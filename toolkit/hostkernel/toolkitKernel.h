// The header of the stand-in kernel, hostkernel.dll: the eleven operations
// of kernel.h, exported by ordinal only, and its named extras for the
// host, its ledger of what is still allocated or open. The extras are
// exported by their plain names and use the C calling convention (cdecl),
// not FLT_CALL. The filter never calls them.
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

#ifdef __cplusplus
} // extern "C"
#endif

#endif // TOOLKIT_KERNEL_H
