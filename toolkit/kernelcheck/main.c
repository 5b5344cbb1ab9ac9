// kernelcheck [--table INSTALLER.dll] KERNEL.dll: checks the rules the
// filter relies on that a run can observe and prints one line per rule,
// "kept" or "BROKEN" with the reason, then "N of M rules kept" last.
// Exit status 0 when every rule is kept, 1 when one is broken, 2 when the
// check cannot run (no such file, not a kernel DLL).
//
// The parent reads the kernel's export table from the file, copies the
// kernel, the filter, the forwarding kernel and the samples into a private
// folder and runs the rules in a child process (this program with --child),
// the only one that loads the kernel. A rule the child does not finish, in
// its time limit or at all (the kernel crashed past the child's filter,
// ended the process or hangs), is broken; the next child goes on with the
// rule after it. The folder goes on every exit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernelcheck.h"

#define LOAD_SECONDS 20 // loading the kernel (its DllMain) and installing a table

// The kit's files the child needs, and their names in the private folder:
// the forwarding kernel under the module name the filter imports.
static const wchar_t* const kKitFiles[][2] = {{L"pnmfilter.dll", L"pnmfilter.dll"},
                                              {L"forwardkernel.dll", L"hostkernel.dll"}};
static CheckPlace place;
static volatile HANDLE runningChild;

// Every file of one folder of the private folder (relative `under`, "" or
// "samples\"), then the folder.
static void removeFolder(const wchar_t* under) {
    wchar_t pattern[MAX_PATH], path[MAX_PATH], folder[MAX_PATH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    _snwprintf(folder, MAX_PATH, L"%ls%ls", place.folder, under);
    folder[MAX_PATH - 1] = 0;
    _snwprintf(pattern, MAX_PATH, L"%ls*", folder);
    pattern[MAX_PATH - 1] = 0;
    search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            _snwprintf(path, MAX_PATH, L"%ls%ls", folder, found.cFileName);
            path[MAX_PATH - 1] = 0;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path);
            } else if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..") && !under[0]) {
                wchar_t sub[MAX_PATH];
                _snwprintf(sub, MAX_PATH, L"%ls\\", found.cFileName);
                sub[MAX_PATH - 1] = 0;
                removeFolder(sub);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder);
}

static void removePlace(void) {
    if (place.folder[0]) removeFolder(L"");
    place.folder[0] = 0;
}

// Ctrl+C or a closed console: the child goes, and the private folder.
static BOOL WINAPI interrupted(DWORD event) {
    const HANDLE child = runningChild;
    (void)event;
    if (child) {
        TerminateProcess(child, 1);
        WaitForSingleObject(child, 5000);
    }
    removePlace();
    ExitProcess(2);
    return TRUE;
}

static int copyInto(const wchar_t* from, const wchar_t* name) {
    wchar_t to[MAX_PATH];
    placePath(&place, name, to);
    return CopyFileW(from, to, FALSE) != 0;
}

// A fresh private folder under the temporary folder holding the kernel (as
// checked_kernel.dll), the filter, the forwarding kernel and samples\.
// 0 with the reason when one of them cannot be had.
static int makePlace(const wchar_t* kernelFile, const wchar_t* kit, char* reason, size_t capacity) {
    wchar_t temp[MAX_PATH], from[MAX_PATH], to[MAX_PATH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    size_t i;
    if (!GetTempPathW(MAX_PATH, temp)) return _snprintf(reason, capacity, "no temporary folder"), 0;
    _snwprintf(place.folder, MAX_PATH, L"%lskernelcheck-%lu-%lu\\", temp, (unsigned long)GetCurrentProcessId(),
               (unsigned long)GetTickCount());
    place.folder[MAX_PATH - 1] = 0;
    if (!CreateDirectoryW(place.folder, NULL)) {
        place.folder[0] = 0;
        return _snprintf(reason, capacity, "cannot make a folder of its own under %ls", temp), 0;
    }
    if (!copyInto(kernelFile, L"checked_kernel.dll"))
        return _snprintf(reason, capacity, "cannot read %ls (error %lu)", kernelFile, (unsigned long)GetLastError()), 0;
    for (i = 0; i < sizeof kKitFiles / sizeof kKitFiles[0]; ++i) {
        _snwprintf(from, MAX_PATH, L"%ls%ls", kit, kKitFiles[i][0]);
        from[MAX_PATH - 1] = 0;
        if (!copyInto(from, kKitFiles[i][1]))
            return _snprintf(reason, capacity, "no %ls beside kernelcheck.exe", kKitFiles[i][0]), 0;
    }
    placePath(&place, L"samples", to);
    CreateDirectoryW(to, NULL);
    _snwprintf(from, MAX_PATH, L"%lssamples\\*.p?m", kit);
    from[MAX_PATH - 1] = 0;
    search = FindFirstFileW(from, &found);
    if (search == INVALID_HANDLE_VALUE) return _snprintf(reason, capacity, "no samples\\ beside kernelcheck.exe"), 0;
    do {
        wchar_t sample[MAX_PATH], name[MAX_PATH];
        _snwprintf(sample, MAX_PATH, L"%lssamples\\%ls", kit, found.cFileName);
        sample[MAX_PATH - 1] = 0;
        _snwprintf(name, MAX_PATH, L"samples\\%ls", found.cFileName);
        name[MAX_PATH - 1] = 0;
        if (!copyInto(sample, name)) {
            FindClose(search);
            return _snprintf(reason, capacity, "cannot copy the sample %ls", found.cFileName), 0;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 1;
}

// What the parent knows of the run.
typedef struct Run {
    int kept, broken;
    size_t next;  // the first rule no child has reported on
    int begun;    // whether rule `next` has begun in the running child
    int loaded;   // whether the running child loaded the kernel
    int stop;     // whether no further child is worth starting
    int introduced; // whether the exports' and the name's lines are out
    const wchar_t* given; // the kernel's file as named on the command line
    DWORD started; // tick when the rule (or the load) began
    char line[700];
    size_t length;
} Run;

static void checkFileName(Run* run, const wchar_t* kernelFile);

static void printRule(Run* run, size_t index, const char* reason) {
    const char* name = ruleAt(index)->name;
    if (reason) {
        printf("BROKEN %s: %s\n", name, reason);
        ++run->broken;
    } else {
        printf("kept   %s\n", name);
        ++run->kept;
    }
    fflush(stdout);
    run->next = index + 1;
    run->begun = 0;
}

// One line of the child's report.
static void readLine(Run* run, char* line) {
    char* rest = NULL;
    const unsigned long index = strtoul(line + 1, &rest, 10);
    if (line[0] == 'L') {
        run->loaded = 1;
        run->started = GetTickCount();
        if (!run->introduced) {
            printf("kept   exports: the eleven ordinals 74, 135, 137, 144, 146, 183-185, 187, 188, 216\n");
            ++run->kept;
            checkFileName(run, run->given);
            run->introduced = 1;
        }
    } else if (line[0] == 'F') {
        printf("BROKEN exports: %s\n", line + 2);
        ++run->broken;
        run->stop = 1;
    } else if (index == run->next && index < ruleCount()) {
        if (line[0] == 'R') {
            run->begun = 1;
            run->started = GetTickCount();
        } else if (line[0] == 'K') {
            printRule(run, index, NULL);
        } else if (line[0] == 'B') {
            printRule(run, index, rest && *rest == ' ' ? rest + 1 : "no reason given");
        }
    }
}

// One child from rule run->next on, until it ends or the watchdog stops it.
static int runOneChild(Run* run, const wchar_t* self, const wchar_t* kernelDir, const wchar_t* table) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE readEnd, writeEnd;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    wchar_t command[3 * MAX_PATH + 100];
    DWORD status = 0;
    int ended = 0;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 0;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The folders end in a backslash, doubled before the closing quote.
    _snwprintf(command, sizeof command / sizeof command[0], L"\"%ls\" --child %lu %u \"%ls\\\" \"%ls\\\" \"%ls\"", self,
               (unsigned long)(uintptr_t)writeEnd, (unsigned)run->next, place.folder, kernelDir, table);
    command[sizeof command / sizeof command[0] - 1] = 0;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(self, command, NULL, NULL, TRUE, 0, NULL, place.folder, &startup, &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return 0;
    }
    CloseHandle(writeEnd);
    CloseHandle(process.hThread);
    runningChild = process.hProcess;
    run->loaded = run->begun = 0;
    run->started = GetTickCount();
    run->length = 0;
    for (;;) {
        DWORD waiting = 0, got = 0;
        const DWORD limit = (run->loaded && run->begun ? ruleAt(run->next)->seconds : LOAD_SECONDS) * 1000u;
        if (PeekNamedPipe(readEnd, NULL, 0, NULL, &waiting, NULL) && waiting) {
            char bytes[512];
            DWORD i;
            if (!ReadFile(readEnd, bytes, waiting < sizeof bytes ? waiting : sizeof bytes, &got, NULL)) got = 0;
            for (i = 0; i < got; ++i) {
                if (bytes[i] == '\n') {
                    run->line[run->length] = 0;
                    readLine(run, run->line);
                    run->length = 0;
                } else if (run->length < sizeof run->line - 1) {
                    run->line[run->length++] = bytes[i];
                }
            }
            continue;
        }
        if (ended) break; // the report is read to its end
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
            ended = 1; // read what is left, then stop
            continue;
        }
        if (GetTickCount() - run->started > limit) {
            char reason[200];
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
            if (!run->loaded) {
                printf("BROKEN exports: loading the kernel took longer than %d s (its DllMain never returned?)\n",
                       LOAD_SECONDS);
                ++run->broken;
                run->stop = 1;
            } else {
                _snprintf(reason, sizeof reason, "no answer within %lu s: the watchdog stopped the kernel (a call "
                                                 "that never returns, or a lock never released)",
                          (unsigned long)ruleAt(run->next)->seconds);
                reason[sizeof reason - 1] = 0;
                printRule(run, run->next, reason);
            }
            break;
        }
    }
    GetExitCodeProcess(process.hProcess, &status);
    runningChild = NULL;
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    if (run->stop || run->next >= ruleCount()) return 1;
    if (!run->loaded) {
        printf("BROKEN exports: the process ended with status %lu while the kernel was loading\n", (unsigned long)status);
        ++run->broken;
        run->stop = 1;
    } else if (run->next < ruleCount() && ended) {
        char reason[200];
        _snprintf(reason, sizeof reason, "the process ended with status %lu during this rule (the kernel exited or "
                                         "crashed past the checker's exception filter)",
                  (unsigned long)status);
        reason[sizeof reason - 1] = 0;
        printRule(run, run->next, reason);
    }
    return 1;
}

// The file name the filter binds to: the loader finds its kernel as
// hostkernel.dll beside it, and under no other name.
static void checkFileName(Run* run, const wchar_t* kernelFile) {
    const wchar_t* name = kernelFile;
    const wchar_t* c;
    for (c = kernelFile; *c; ++c)
        if (*c == L'\\' || *c == L'/' || *c == L':') name = c + 1;
    if (_wcsicmp(name, L"hostkernel.dll") == 0) {
        printf("kept   name: the file is hostkernel.dll, the module the filter imports\n");
        ++run->kept;
    } else {
        printf("BROKEN name: the file is %ls; the filter imports hostkernel.dll and does not load beside a kernel of "
               "another name (error 126): ship it as hostkernel.dll, or behind the forwarding kernel\n",
               name);
        ++run->broken;
    }
    fflush(stdout);
}

static int usage(void) {
    fprintf(stderr, "usage: kernelcheck [--table INSTALLER.dll] KERNEL.dll\n"
                    "  --table: KERNEL.dll is a forwarding kernel; INSTALLER.dll exports\n"
                    "  int32_t kernelcheckInstall(ForwardingKernelInstallFn), which installs the toolkit's table\n");
    return 2;
}

// A path made absolute, and its folder (with a final backslash).
static int fullPath(const wchar_t* given, wchar_t* path, wchar_t* folder) {
    wchar_t* name = NULL;
    const DWORD length = GetFullPathNameW(given, MAX_PATH, path, &name);
    if (!length || length >= MAX_PATH) return 0;
    if (folder) {
        wcscpy(folder, path);
        if (name) folder[name - path] = 0;
    }
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH], kit[MAX_PATH], kernelFile[MAX_PATH], kernelDir[MAX_PATH], table[MAX_PATH];
    const wchar_t* given = NULL;
    const wchar_t* tableGiven = NULL;
    wchar_t* slash;
    char reason[400];
    Run run;
    int exports, forwarding = 0, i;
    if (argc == 7 && wcscmp(argv[1], L"--child") == 0)
        return runChild((HANDLE)(uintptr_t)wcstoul(argv[2], NULL, 10), argv[4], argv[5], argv[6],
                        (size_t)wcstoul(argv[3], NULL, 10));
    for (i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--table") == 0 && i + 1 < argc && !tableGiven)
            tableGiven = argv[++i];
        else if (!given && argv[i][0] != L'-')
            given = argv[i];
        else
            return usage();
    }
    if (!given) return usage();
    table[0] = 0;
    if (!fullPath(given, kernelFile, kernelDir) || (tableGiven && !fullPath(tableGiven, table, NULL)) ||
        !GetModuleFileNameW(NULL, self, MAX_PATH)) {
        fprintf(stderr, "kernelcheck: the path %ls is too long\n", given);
        return 2;
    }
    wcscpy(kit, self);
    slash = wcsrchr(kit, L'\\');
    if (slash) slash[1] = 0;
    // No error box and no debugger for a crash: the child inherits the mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    reason[0] = 0;
    exports = readKernelExports(kernelFile, &forwarding, reason, sizeof reason);
    if (exports == 0) {
        fprintf(stderr, "kernelcheck: %ls is not a toolkit kernel: %s\n", given, reason);
        return 2;
    }
    if (exports < 0) {
        printf("BROKEN exports: %s\n0 of %u rules kept\n", reason, (unsigned)(ruleCount() + 2));
        return 1;
    }
    if (forwarding && !tableGiven)
        fprintf(stderr, "kernelcheck: %ls exports forwardingKernelInstall: a forwarding kernel does nothing until its "
                        "table is installed; check it with --table INSTALLER.dll\n",
                given);
    SetConsoleCtrlHandler(interrupted, TRUE);
    if (!makePlace(kernelFile, kit, reason, sizeof reason)) {
        fprintf(stderr, "kernelcheck: %s\n", reason);
        removePlace();
        return 2;
    }
    memset(&run, 0, sizeof run);
    run.given = given;
    while (!run.stop && run.next < ruleCount()) {
        const size_t before = run.next;
        if (!runOneChild(&run, self, kernelDir, table)) {
            fprintf(stderr, "kernelcheck: cannot start its child process (error %lu)\n", (unsigned long)GetLastError());
            removePlace();
            return 2;
        }
        if (run.next == before && !run.stop) run.stop = 1; // no progress: never loop
    }
    printf("%d of %u rules kept%s\n", run.kept, (unsigned)(ruleCount() + 2),
           run.next < ruleCount() ? "; the check stopped there" : "");
    fflush(stdout);
    removePlace();
    return run.broken || run.next < ruleCount() ? 1 : 0;
}
