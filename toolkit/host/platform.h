// What differs between the Windows host and the native one, behind one small
// interface: how the filter is reached, the command line, the terminal and
// a few file-system calls. Paths are UTF-8 everywhere else in the host.
#ifndef PNMHOST_PLATFORM_H
#define PNMHOST_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

#include "abi/filter_abi.h"

struct FilterEntries {
    int32_t(FLT_CALL* info)(InfoRequest*);
    int32_t(FLT_CALL* load)(LoadRequest*);
    int32_t(FLT_CALL* save)(SaveRequest*);
};

// The filter's three entries: on Windows from pnmfilter.dll in the
// program's own folder, never the current folder or PATH; natively the
// linked objects. False with a message when the library or an entry is
// missing.
bool loadFilter(FilterEntries* entries, std::string* error);

// The arguments after the program's name, as UTF-8: on Windows from the
// wide command line (the program is linked with -municode). On Windows it
// also puts standard output and error in binary mode, so both builds write
// the same bytes, and a console's output in UTF-8 until the program ends.
#ifdef _WIN32
std::vector<std::string> programArgs(int argc, wchar_t** argv);
#else
std::vector<std::string> programArgs(int argc, char** argv);
#endif

bool stderrIsTerminal();
bool pngAvailable(); // the png command needs libpng: native builds only

// File system. Every call takes UTF-8 paths.
bool sameFile(const std::string& a, const std::string& b); // both exist and are one regular file
void removeFile(const std::string& path);
std::string whyUnopenable(const std::string& path); // "no such file", ...
bool isDirectory(const std::string& path);          // links followed
// A folder that exists when this returns true: made (as mkdir makes it,
// its parent must exist) unless it already was one; else the cause.
bool makeFolder(const std::string& path, std::string* error);
// What tells file names apart where the file system does: the name itself
// on POSIX, the name in upper case on Windows, whose names ignore case.
std::string fileNameKey(const std::string& path);

#endif // PNMHOST_PLATFORM_H
