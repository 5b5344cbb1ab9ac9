// The entry point of a console host linked with an MSVC-style linker against
// the system's msvcrt.dll instead of a C runtime's start-up code (lld-link
// /entry:consoleEntry): wmain's arguments from msvcrt, its result the exit
// status. A host built with Visual Studio and its own C runtime needs no such
// file.
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv);

typedef struct StartupInfo {
    int newMode;
} StartupInfo;

// msvcrt.dll's start-up export, declared here as no header declares it.
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                           StartupInfo* startup);

void __cdecl consoleEntry(void) {
    int argc = 0;
    wchar_t** argv = NULL;
    wchar_t** environment = NULL;
    StartupInfo startup = {0};
    if (__wgetmainargs(&argc, &argv, &environment, 0, &startup) != 0) exit(3);
    exit(wmain(argc, argv));
}
