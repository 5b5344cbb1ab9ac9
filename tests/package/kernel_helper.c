/* kernelhelper.dll: a DLL of a kernel's own folder that the kernel imports
 * (broken_kernel.c built with BREAK=USES_HELPER), for the package test: the
 * checker must load the kernel with that folder on its search path. */
#include <stdint.h>
#include <string.h>

__declspec(dllexport) void helperFill(void* destination, int fillByte, uint32_t count) {
    memset(destination, fillByte, count);
}
