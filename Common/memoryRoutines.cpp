// memset, memcpy and memmove for the DLL, which links no C runtime: the
// compiler turns some loops, zero-initialisations and copies into calls of
// these. Built with loop-pattern recognition off (GCC's
// -fno-tree-loop-distribute-patterns; Clang's -ffreestanding or
// -fno-builtin), so that these very loops do not become calls of themselves.
#include <stddef.h>
#include <stdint.h>

#if defined(_MSC_VER) && !defined(__clang__)
// MSVC treats these three as intrinsics, which may not be defined without
// this.
#pragma function(memset, memcpy, memmove)
#endif

extern "C" {

void* memset(void* destination, int value, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char byte = static_cast<unsigned char>(value);
    for (size_t i = 0; i < count; ++i) d[i] = byte;
    return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < count; ++i) d[i] = s[i];
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    // Backwards when the destination starts inside the source.
    if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) < count) {
        for (size_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
    } else {
        for (size_t i = 0; i < count; ++i) d[i] = s[i];
    }
    return destination;
}

} // extern "C"
