// A forwarding kernel: a hostkernel.dll of the host's own that exports the
// eleven operations by ordinal, as the filter imports them, and passes each
// call on through a table of functions the host fills once at start-up,
// before its first filter call. The filter imports its kernel by the module
// name hostkernel.dll and ordinal only; a toolkit whose kernel has another
// name, other ordinals or other signatures puts this DLL beside the filter
// and fills the table with adapters to its own functions.
#ifndef FORWARDING_KERNEL_H
#define FORWARDING_KERNEL_H

#include "kernel/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every member stdcall with the signature of the operation it serves (see
// kernel.h for what each must do); none may be null.
typedef struct ForwardingKernelTable {
    uint32_t size; // sizeof(ForwardingKernelTable): a table of another layout is refused
    void(FLT_CALL* fill)(void* destination, int32_t fillByte, uint32_t count);
    void(FLT_CALL* copy)(void* destination, const void* source, uint32_t count);
    void*(FLT_CALL* alloc)(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag);
    void(FLT_CALL* release)(void* block, int32_t line, const FltChar16* tag);
    FltHandle(FLT_CALL* open)(const FltChar16* fileName, int32_t access, int32_t permission);
    void(FLT_CALL* close)(FltHandle handle);
    int32_t(FLT_CALL* read)(FltHandle handle, void* buffer, uint32_t count);
    int32_t(FLT_CALL* write)(FltHandle handle, const void* buffer, uint32_t count);
    int32_t(FLT_CALL* seek)(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);
    int32_t(FLT_CALL* getPalette)(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries);
    void(FLT_CALL* setPalette)(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count);
} ForwardingKernelTable;

// Exported by name, C calling convention. Keeps the pointer (the table must
// outlive every filter call) and returns 1; 0, keeping the previous table,
// when the size differs or a member is null. Until a table is installed
// every operation fails: no block, no handle, nothing read or written.
typedef int32_t (*ForwardingKernelInstallFn)(const ForwardingKernelTable* table);
int32_t forwardingKernelInstall(const ForwardingKernelTable* table);

#ifdef __cplusplus
} // extern "C"
#endif

#endif // FORWARDING_KERNEL_H
