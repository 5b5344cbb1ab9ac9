// The library's entry routine, and the DLL's entry point itself: the DLL
// links no C runtime start-up code. The filter has nothing to set up or tear
// down, so it reports success for every reason it is called.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
