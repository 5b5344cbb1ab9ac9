// The kernel's files on the platform: the one place that knows the operating
// system's file calls. Names arrive as UTF-16; results are byte counts and
// positions, -1 on failure.
#ifndef TOOLKIT_FILES_H
#define TOOLKIT_FILES_H

#include <cstdint>

namespace kfiles {

using OsFile = intptr_t; // a descriptor (POSIX) or a HANDLE (Windows)
constexpr OsFile kNoFile = -1;

// An existing file for reading; a directory or an ill-formed name fails.
OsFile openRead(const char16_t* name);
// For writing (and reading when `alsoRead`), created when missing and
// emptied when it exists, so a new content never keeps stale bytes behind
// it. Without `create` a missing file fails.
OsFile openWrite(const char16_t* name, bool alsoRead, bool create);
void close(OsFile file);
// Up to `count` bytes, fewer only at the end of the file or on an error
// after some bytes; -1 when an error came first.
int64_t read(OsFile file, void* buffer, uint32_t count);
// One read call of the operating system: up to `count` bytes, 0 at the end
// of the file, -1 on an error.
int64_t readOnce(OsFile file, void* buffer, uint32_t count);
int64_t write(OsFile file, const void* buffer, uint32_t count);
// Records the OS error of a write that fell short, for kernelLastWriteError.
void noteWriteError(uint32_t code);
// origin 0: from the start, 1: from the current position. The new position.
int64_t seek(OsFile file, int64_t offset, int origin);

} // namespace kfiles

#endif // TOOLKIT_FILES_H
