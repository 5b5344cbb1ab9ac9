// kernelcheck KERNEL.dll: loads the kernel by path, whatever its name, from a
// private copy, checks the rules the filter relies on that a run can
// observe and prints one line per rule, "kept" or "BROKEN" with the reason.
// Exit status 0 when every rule is kept, 1 when one is broken, 2 when the
// check cannot run. A kernel that crashes is reported broken on the rule
// being checked, and the check ends there.
#include <stdio.h>
#include <string.h>

#include "kernelcheck.h"

static const int kOrdinals[11] = {146, 144, 135, 137, 184, 183, 185, 188, 187, 74, 216};

// The rule being checked and the count kept so far, which the checker
// reports from when a kernel crashes: that rule broken, and the end.
static const char* currentRule = "exports";
static int kept;

// The exports, then the call-by-call rules and the rules through the filter.
static int ruleTotal(void) { return (int)(kKernelRuleCount + kFilterRuleCount + 1); }

static LONG WINAPI kernelCrashed(EXCEPTION_POINTERS* exception) {
    printf("BROKEN %s: exception 0x%08lx at %p during the check\n", currentRule,
           (unsigned long)exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress);
    printf("%d of %d rules kept; the check stopped there\n", kept, ruleTotal());
    fflush(stdout);
    ExitProcess(1);
    return EXCEPTION_EXECUTE_HANDLER;
}

void placePath(const CheckPlace* place, const wchar_t* name, wchar_t* path) {
    _snwprintf(path, MAX_PATH, L"%ls%ls", place->folder, name);
    path[MAX_PATH - 1] = 0;
}

// A fresh folder of the checker's own under the temporary folder.
static int makePlace(CheckPlace* place) {
    wchar_t temp[MAX_PATH];
    wchar_t* slash;
    if (!GetModuleFileNameW(NULL, place->kit, MAX_PATH)) return 0;
    slash = wcsrchr(place->kit, L'\\');
    if (!slash) return 0;
    slash[1] = 0;
    if (!GetTempPathW(MAX_PATH, temp)) return 0;
    _snwprintf(place->folder, MAX_PATH, L"%lskernelcheck-%lu-%lu\\", temp, (unsigned long)GetCurrentProcessId(),
               (unsigned long)GetTickCount());
    place->folder[MAX_PATH - 1] = 0;
    return CreateDirectoryW(place->folder, NULL) != 0;
}

// Everything the checker left in its folder, then the folder.
static void removePlace(const CheckPlace* place) {
    wchar_t pattern[MAX_PATH], path[MAX_PATH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    placePath(place, L"*", pattern);
    search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                placePath(place, found.cFileName, path);
                DeleteFileW(path);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(place->folder);
}

// The kernel from a copy under a name of the checker's, so that no module
// named hostkernel.dll is loaded before the filter binds to its own. 1 when
// it loads with its ordinals, 0 when it does not, -1 when there is no file.
static int loadKernel(const wchar_t* file, const CheckPlace* place, Kernel* kernel, HMODULE* module, char* reason,
                      size_t capacity) {
    wchar_t copy[MAX_PATH];
    FARPROC* slots = (FARPROC*)&kernel->fill;
    size_t i;
    placePath(place, L"checked_kernel.dll", copy);
    if (!CopyFileW(file, copy, FALSE)) {
        _snprintf(reason, capacity, "cannot read %ls (error %lu)", file, (unsigned long)GetLastError());
        return -1;
    }
    *module = LoadLibraryExW(copy, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!*module) {
        _snprintf(reason, capacity, "%ls does not load as a DLL (error %lu)", file, (unsigned long)GetLastError());
        return 0;
    }
    memset(kernel, 0, sizeof *kernel);
    kernel->size = sizeof *kernel;
    for (i = 0; i < 11; ++i) {
        slots[i] = GetProcAddress(*module, (LPCSTR)(uintptr_t)kOrdinals[i]);
        if (!slots[i]) {
            _snprintf(reason, capacity, "exports no ordinal %d", kOrdinals[i]);
            return 0;
        }
    }
    return 1;
}

static int runRules(const Rule* rules, size_t count, const Kernel* kernel, const CheckPlace* place) {
    size_t i;
    int broken = 0;
    for (i = 0; i < count; ++i) {
        char reason[400];
        RuleResult result;
        reason[0] = 0;
        currentRule = rules[i].name;
        result = rules[i].check(kernel, place, reason, sizeof reason);
        reason[sizeof reason - 1] = 0;
        if (result) {
            printf("BROKEN %s: %s\n", rules[i].name, result);
            ++broken;
        } else {
            printf("kept   %s\n", rules[i].name);
            ++kept;
        }
        fflush(stdout);
    }
    return broken;
}

int wmain(int argc, wchar_t** argv) {
    CheckPlace place;
    Kernel kernel;
    HMODULE module = NULL;
    char reason[400];
    int broken = 0, loaded;
    if (argc != 2) {
        fprintf(stderr, "usage: kernelcheck KERNEL.dll\n");
        return 2;
    }
    SetUnhandledExceptionFilter(kernelCrashed);
    if (!makePlace(&place)) {
        fprintf(stderr, "kernelcheck: cannot make a folder of its own under the temporary folder\n");
        return 2;
    }
    reason[0] = 0;
    loaded = loadKernel(argv[1], &place, &kernel, &module, reason, sizeof reason);
    if (loaded < 0) fprintf(stderr, "kernelcheck: %s\n", reason);
    if (loaded == 0) printf("BROKEN exports: %s\n", reason);
    if (loaded <= 0) {
        if (module) FreeLibrary(module);
        removePlace(&place);
        return loaded < 0 ? 2 : 1;
    }
    printf("kept   exports: the eleven ordinals 74, 135, 137, 144, 146, 183-185, 187, 188, 216\n");
    ++kept;
    broken += runRules(kKernelRules, kKernelRuleCount, &kernel, &place);
    if (filterRulesPrepare(&kernel, &place, reason, sizeof reason)) {
        broken += runRules(kFilterRules, kFilterRuleCount, &kernel, &place);
    } else {
        printf("BROKEN through the filter: %s\n", reason);
        fflush(stdout);
        broken += (int)kFilterRuleCount;
    }
    printf("%d of %d rules kept\n", kept, ruleTotal());
    filterRulesRelease();
    FreeLibrary(module);
    removePlace(&place);
    return broken ? 1 : 0;
}
