// The library's entry routine, and the DLL's entry point itself: the DLL
// links no C runtime start-up code. The filter has nothing to set up or tear
// down, so it reports success (TRUE) for every reason it is called. Spelled
// without <windows.h>, which the DLL built in MSVC mode does not have.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
