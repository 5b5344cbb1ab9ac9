/* A --table installer for kernelcheck, for the package test: a toolkit whose
 * kernel is toolkit.dll (the stand-in kernel under that name, beside this
 * DLL) behind the forwarding kernel. kernelcheckInstall fills the forwarding
 * kernel's table with toolkit.dll's operations and installs it. */
#include <windows.h>

#include "forwarding_kernel.h"

static ForwardingKernelTable table;

__declspec(dllexport) int32_t kernelcheckInstall(ForwardingKernelInstallFn install) {
    static const int kOrdinals[11] = {146, 144, 135, 137, 184, 183, 185, 188, 187, 74, 216};
    FARPROC* slots = (FARPROC*)&table.fill;
    HMODULE toolkit = LoadLibraryW(L"toolkit.dll");
    int i;
    if (!toolkit) return 0;
    table.size = sizeof table;
    for (i = 0; i < 11; ++i)
        if (!(slots[i] = GetProcAddress(toolkit, (LPCSTR)(uintptr_t)kOrdinals[i]))) return 0;
    return install(&table);
}
