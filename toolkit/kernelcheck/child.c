// The child process: the only one that loads the kernel under test. It
// tells the parent what it does, one line at a time on the report pipe:
//   L                 the kernel loaded with its ordinals
//   F REASON          it did not load; nothing more follows
//   R INDEX           rule INDEX begins
//   K INDEX           rule INDEX kept
//   B INDEX REASON    rule INDEX broken
// The parent needs nothing else: an exit, a crash or a hang shows as a rule
// that began and never ended.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kernelcheck.h"

const int kOrdinals[KERNEL_OPERATIONS] = {146, 144, 135, 137, 184, 183, 185, 188, 187, 74, 216};
const char* const kOperationNames[KERNEL_OPERATIONS] = {
    "hostFill", "hostCopy", "hostAlloc", "hostFree", "hostOpen", "hostClose",
    "hostRead", "hostWrite", "hostSeek", "hostGetPalette", "hostSetPalette"};

static HANDLE reportPipe;
static volatile LONG currentRule = -1;

static void report(const char* format, ...) {
    char line[600];
    DWORD written;
    int length;
    va_list arguments;
    va_start(arguments, format);
    length = _vsnprintf(line, sizeof line - 2, format, arguments);
    va_end(arguments);
    if (length < 0 || length > (int)sizeof line - 2) length = (int)sizeof line - 2;
    line[length++] = '\n';
    WriteFile(reportPipe, line, (DWORD)length, &written, NULL);
}

// A crash that reaches the process's filter: the rule broken with the
// exception, then the end of this child. A kernel that installs a filter of
// its own only loses this reason: the parent sees the rule unfinished.
static LONG WINAPI kernelCrashed(EXCEPTION_POINTERS* exception) {
    report("B %ld exception 0x%08lx at %p", (long)currentRule, (unsigned long)exception->ExceptionRecord->ExceptionCode,
           exception->ExceptionRecord->ExceptionAddress);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void placePath(const CheckPlace* place, const wchar_t* name, wchar_t* path) {
    _snwprintf(path, MAX_PATH, L"%ls%ls", place->folder, name);
    path[MAX_PATH - 1] = 0;
}

size_t ruleCount(void) { return kKernelRuleCount + kFilterRuleCount; }

const Rule* ruleAt(size_t index) {
    return index < kKernelRuleCount ? &kKernelRules[index] : &kFilterRules[index - kKernelRuleCount];
}

// The kernel's copy in the private folder, with the kernel's own folder on
// the search path for the DLLs it imports; then the table of a forwarding
// kernel, from the installer DLL named by --table.
static int loadKernel(const CheckPlace* place, const wchar_t* kernelDir, const wchar_t* table, Kernel* kernel,
                      char* reason, size_t capacity) {
    typedef int32_t (*InstallerFn)(ForwardingKernelInstallFn install);
    wchar_t copy[MAX_PATH];
    FARPROC* slots = (FARPROC*)&kernel->fill;
    HMODULE module, installer;
    size_t i;
    SetDllDirectoryW(kernelDir);
    placePath(place, L"checked_kernel.dll", copy);
    module = LoadLibraryExW(copy, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        _snprintf(reason, capacity, "the kernel does not load (error %lu: a DLL it imports is missing?)",
                  (unsigned long)GetLastError());
        return 0;
    }
    memset(kernel, 0, sizeof *kernel);
    kernel->size = sizeof *kernel;
    for (i = 0; i < KERNEL_OPERATIONS; ++i) {
        slots[i] = GetProcAddress(module, (LPCSTR)(uintptr_t)kOrdinals[i]);
        if (!slots[i]) {
            _snprintf(reason, capacity, "ordinal %d (%s) does not resolve", kOrdinals[i], kOperationNames[i]);
            return 0;
        }
    }
    if (!table[0]) return 1;
    {
        const ForwardingKernelInstallFn install =
            (ForwardingKernelInstallFn)(void (*)(void))GetProcAddress(module, "forwardingKernelInstall");
        InstallerFn installTable;
        installer = LoadLibraryExW(table, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        installTable = installer ? (InstallerFn)(void (*)(void))GetProcAddress(installer, "kernelcheckInstall") : NULL;
        if (!install) {
            _snprintf(reason, capacity, "--table: the kernel exports no forwardingKernelInstall");
            return 0;
        }
        if (!installTable) {
            _snprintf(reason, capacity, "--table: %ls does not load or exports no kernelcheckInstall", table);
            return 0;
        }
        if (installTable(install) != 1) {
            _snprintf(reason, capacity, "--table: kernelcheckInstall did not install a table (it returned not 1)");
            return 0;
        }
    }
    return 1;
}

int runChild(HANDLE pipe, const wchar_t* folder, const wchar_t* kernelDir, const wchar_t* table, size_t first) {
    CheckPlace place;
    Kernel kernel;
    char reason[400];
    size_t i;
    int prepared = 0;
    reportPipe = pipe;
    SetUnhandledExceptionFilter(kernelCrashed);
    _snwprintf(place.folder, MAX_PATH, L"%ls", folder);
    place.folder[MAX_PATH - 1] = 0;
    reason[0] = 0;
    if (!loadKernel(&place, kernelDir, table, &kernel, reason, sizeof reason)) {
        report("F %s", reason);
        return 1;
    }
    report("L");
    for (i = first; i < ruleCount(); ++i) {
        const Rule* rule = ruleAt(i);
        RuleResult result;
        reason[0] = 0;
        currentRule = (LONG)i;
        report("R %u", (unsigned)i);
        if (i >= kKernelRuleCount && !prepared) {
            if (!filterRulesPrepare(&kernel, &place, reason, sizeof reason)) {
                for (; i < ruleCount(); ++i) report("B %u %s", (unsigned)i, reason);
                break;
            }
            prepared = 1;
        }
        result = rule->check(&kernel, &place, reason, sizeof reason);
        reason[sizeof reason - 1] = 0;
        if (result)
            report("B %u %s", (unsigned)i, result);
        else
            report("K %u", (unsigned)i);
    }
    return 0;
}
