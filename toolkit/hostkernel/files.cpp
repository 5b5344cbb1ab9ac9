// Platform file calls of the stand-in kernel: the wide API on Windows, POSIX
// calls on a UTF-8 name elsewhere. Reads and writes loop until the whole
// count has moved, so a short count always means the end of the file or an
// error; readOnce is a single call, for the kernel's read-ahead.
#include "toolkit/hostkernel/files.h"

#include "toolkit/utf16ToUtf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kfiles {

#ifdef _WIN32

namespace {
HANDLE handleOf(OsFile file) { return reinterpret_cast<HANDLE>(file); }
const wchar_t* wide(const char16_t* name) { return reinterpret_cast<const wchar_t*>(name); }
// The one place where a failed CreateFileW becomes kNoFile, the value callers compare with.
OsFile fileOf(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<OsFile>(h); }
} // namespace

// Sharing is as wide as it can be: others may write, rename or delete the file while it is open
// here.
OsFile openRead(const char16_t* name) {
    return fileOf(CreateFileW(wide(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Others may read or delete the file meanwhile, but not open it for writing; the open also fails
// if someone already has it open for writing.
OsFile openWrite(const char16_t* name, bool alsoRead, bool create) {
    // Write access is always asked for, and TRUNCATE_EXISTING requires it.
    const DWORD access = GENERIC_WRITE | (alsoRead ? GENERIC_READ : 0);
    return fileOf(CreateFileW(wide(name), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              create ? CREATE_ALWAYS : TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void close(OsFile file) { CloseHandle(handleOf(file)); }

int64_t read(OsFile file, void* buffer, uint32_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        // An error after some bytes returns those bytes, and the error itself is not reported by
        // this call. A caller sees -1 only when nothing was read.
        if (!ReadFile(handleOf(file), bytes + done, count - done, &got, nullptr)) return done ? int64_t{done} : -1;
        if (got == 0) break; // end of file
        done += got;
    }
    return done;
}

int64_t readOnce(OsFile file, void* buffer, uint32_t count) {
    DWORD got = 0;
    if (!ReadFile(handleOf(file), buffer, count, &got, nullptr)) return -1;
    return got;
}

int64_t write(OsFile file, const void* buffer, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        const BOOL ok = WriteFile(handleOf(file), bytes + done, count - done, &put, nullptr);
        // A call that succeeds but moves nothing must also stop the loop, or it would repeat
        // without progress. It sets no error code, so a general write fault is recorded in its
        // place.
        if (!ok || put == 0) {
            noteWriteError(ok ? ERROR_WRITE_FAULT : GetLastError());
            return done ? int64_t{done} : -1;
        }
        done += put;
    }
    return done;
}

// Any origin other than 0 counts as the current position; there is no seeking from the end.
int64_t seek(OsFile file, int64_t offset, int origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    const DWORD method = origin == 0 ? FILE_BEGIN : FILE_CURRENT;
    if (!SetFilePointerEx(handleOf(file), distance, &position, method)) return -1;
    return position.QuadPart;
}

#else

namespace {
// An OsFile holds a descriptor widened from int, so narrowing it back loses nothing.
int fdOf(OsFile file) { return static_cast<int>(file); }

// The opened descriptor, or kNoFile; a directory opens on POSIX but is no
// file to read, so it is refused here as Windows refuses it.
OsFile checked(int fd) {
    if (fd < 0) return kNoFile;
    struct stat st;
    // The descriptor is already open at this point, so a refusal has to close it or it would leak.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}
} // namespace

OsFile openRead(const char16_t* name) {
    std::string path;
    // A name that cannot be converted fails here, before any file is touched.
    if (!utf16ToUtf8(name, &path)) return kNoFile;
    return checked(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

OsFile openWrite(const char16_t* name, bool alsoRead, bool create) {
    std::string path;
    if (!utf16ToUtf8(name, &path)) return kNoFile;
    // O_TRUNC empties the file as part of the open itself, so old content is gone before the first
    // write. O_CLOEXEC keeps the descriptor out of programs the process starts.
    const int flags = (alsoRead ? O_RDWR : O_WRONLY) | O_TRUNC | O_CLOEXEC | (create ? O_CREAT : 0);
    return checked(::open(path.c_str(), flags, 0666));
}

// The leading :: is essential: a plain close would find this function again and recurse without
// end. The read and write calls below name the system's functions the same way.
void close(OsFile file) { ::close(fdOf(file)); }

int64_t read(OsFile file, void* buffer, uint32_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fdOf(file), bytes + done, count - done);
        // A signal interrupted the call before any byte moved, so it is repeated with `done`
        // unchanged.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done ? int64_t{done} : -1;
        if (got == 0) break; // end of file
        done += static_cast<uint32_t>(got);
    }
    return done;
}

// Loops only over interrupted calls; a short count goes back to the caller as it is.
int64_t readOnce(OsFile file, void* buffer, uint32_t count) {
    for (;;) {
        const ssize_t got = ::read(fdOf(file), buffer, count);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

int64_t write(OsFile file, const void* buffer, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fdOf(file), bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure, since retrying could go on forever. errno means
        // nothing in that case, so EIO is recorded. The cause is noted even when a partial count
        // is returned, as the count alone cannot tell it.
        if (put <= 0) {
            noteWriteError(put < 0 ? static_cast<uint32_t>(errno) : EIO);
            return done ? int64_t{done} : -1;
        }
        done += static_cast<uint32_t>(put);
    }
    return done;
}

// Fails with -1 on something that cannot seek, such as a pipe, or when the new position would be
// negative.
int64_t seek(OsFile file, int64_t offset, int origin) {
    const off_t position = ::lseek(fdOf(file), static_cast<off_t>(offset), origin == 0 ? SEEK_SET : SEEK_CUR);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

#endif

} // namespace kfiles
