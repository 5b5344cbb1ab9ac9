// forwarding_kernel: a hostkernel.dll in plain C that passes each of the
// eleven operations on to the host's table (forwarding_kernel.h). It needs no
// C runtime and imports nothing. Ordinal forwarders in a .def (`= other.#185`)
// do not work with GNU ld or lld-link, so each operation is a function.
#include "forwarding_kernel.h"

// Set once by the host before the filter is first called, read by every call.
static const ForwardingKernelTable* volatile installed;

int32_t forwardingKernelInstall(const ForwardingKernelTable* table) {
    if (!table || table->size != sizeof *table || !table->fill || !table->copy || !table->alloc || !table->release ||
        !table->open || !table->close || !table->read || !table->write || !table->seek || !table->getPalette ||
        !table->setPalette)
        return 0;
    installed = table;
    return 1;
}

void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count) {
    if (installed) installed->fill(destination, fillByte, count);
}

void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count) {
    if (installed) installed->copy(destination, source, count);
}

void* FLT_CALL hostAlloc(int32_t kind, uint32_t count, int32_t line, const FltChar16* tag) {
    return installed ? installed->alloc(kind, count, line, tag) : 0;
}

void FLT_CALL hostFree(void* block, int32_t line, const FltChar16* tag) {
    if (installed) installed->release(block, line, tag);
}

FltHandle FLT_CALL hostOpen(const FltChar16* fileName, int32_t access, int32_t permission) {
    return installed ? installed->open(fileName, access, permission) : FLT_NO_HANDLE;
}

void FLT_CALL hostClose(FltHandle handle) {
    if (installed) installed->close(handle);
}

int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count) {
    return installed ? installed->read(handle, buffer, count) : -1;
}

int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count) {
    return installed ? installed->write(handle, buffer, count) : -1;
}

int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    return installed ? installed->seek(handle, offsetLow, offsetHigh, origin) : -1;
}

int32_t FLT_CALL hostGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
    return installed ? installed->getPalette(bitmap, first, count, entries) : 0;
}

void FLT_CALL hostSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    if (installed) installed->setPalette(bitmap, entries, count);
}

// The entry point of a DLL without a C runtime: nothing to set up.
int FLT_CALL forwardingKernelEntry(void* module, uint32_t reason, void* reserved) {
    (void)module; (void)reason; (void)reserved;
    return 1;
}
