// The host's files on Windows (see fileSystem.h). The filter gets a
// temporary file by its name, and the host holds the file open without
// sharing delete access: while it does, nobody can rename or remove the
// file, so the name cannot come to mean anything else. The host then puts
// the file in place through that same handle.
#include "toolkit/host/fileSystem.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "toolkit/host/nameMapping.h"
#include "toolkit/host/interrupt.h"
#include "toolkit/host/streamLimit.h"
#include "toolkit/host/text.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(const std::string& text) {
    std::u16string name;
    (void)utf8ToUtf16(text, &name);
    return std::wstring(name.begin(), name.end());
}

std::string narrow(const std::wstring& text) { return utf16ToUtf8(std::u16string(text.begin(), text.end())); }

HANDLE handleOf(HostFile file) { return reinterpret_cast<HANDLE>(file); }
HostFile fileOf(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? kNoHostFile : reinterpret_cast<HostFile>(handle); }

// ".pnmhost-" and 12 letters or digits from the system's random source.
bool temporaryName(std::wstring* name, std::string* error) {
    static const wchar_t kDigits[] = L"abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bytes[12];
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        *error = "no random name for a temporary file";
        return false;
    }
    *name = L".pnmhost-";
    for (unsigned char b : bytes) *name += kDigits[b & 31];
    *name += L".tmp";
    return true;
}

// A file in the temporary folder that goes when its last handle closes,
// also when the program ends otherwise.
HANDLE privateTemporary(DWORD access, DWORD share, std::wstring* path, std::string* error) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) {
        *error = "no folder for temporary files";
        return INVALID_HANDLE_VALUE;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name;
        if (!temporaryName(&name, error)) return INVALID_HANDLE_VALUE;
        *path = std::wstring(folder) + name;
        const HANDLE h = CreateFileW(path->c_str(), access, share, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD cause = GetLastError();
        if (cause != ERROR_FILE_EXISTS && cause != ERROR_ALREADY_EXISTS) {
            *error = "cannot create a temporary file in " + narrow(folder) + ": " + osErrorText(cause);
            return INVALID_HANDLE_VALUE;
        }
    }
    *error = "cannot create a temporary file: every name tried was taken";
    return INVALID_HANDLE_VALUE;
}

// Up to `count` bytes; their number, 0 at the end (also when a pipe's
// writer is done), or -1 with *error.
int64_t readSome(HANDLE from, void* bytes, size_t count, DWORD* error) {
    DWORD got = 0;
    if (ReadFile(from, bytes, static_cast<DWORD>(count), &got, nullptr)) return got;
    const DWORD cause = GetLastError();
    if (cause == ERROR_BROKEN_PIPE || cause == ERROR_HANDLE_EOF) return 0; // the writer is done
    *error = cause;
    return -1;
}

// All `count` bytes; false with *error (ERROR_WRITE_FAULT for a write that
// wrote nothing and says no error).
bool writeAll(HANDLE to, const void* bytes, size_t count, DWORD* error) {
    const char* rest = static_cast<const char*>(bytes);
    for (size_t done = 0; done < count;) {
        DWORD put = 0;
        if (!WriteFile(to, rest + done, static_cast<DWORD>(count - done), &put, nullptr) || put == 0) {
            *error = put == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
            return false;
        }
        done += put;
    }
    return true;
}

// Copies everything from `from` into `to`; false with *readError or
// *writeError set to the error of the side that failed.
bool copyAll(HANDLE from, HANDLE to, DWORD* readError, DWORD* writeError) {
    static constexpr DWORD kBlock = 1u << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlock]);
    if (!buffer) {
        *readError = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    for (;;) {
        const int64_t got = readSome(from, buffer.get(), kBlock, readError);
        if (got <= 0) return got == 0;
        if (!writeAll(to, buffer.get(), static_cast<size_t>(got), writeError)) return false;
    }
}

// A read-once input into its private copy (streamLimit.h). False with
// *refusal, *readError or *writeError.
// The largest file the volume of the file at `path` can hold: its size.
uint64_t largestFileBeside(const std::wstring& path) {
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    ULARGE_INTEGER total;
    return GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, nullptr) && total.QuadPart ? total.QuadPart : UINT64_MAX;
}

bool copyInput(bool* cut, HANDLE from, HANDLE to, uint64_t largest, DWORD* readError, DWORD* writeError,
               std::string* refusal) {
    uint64_t copyLimit = 0;
    if (!copyLimitOf(&copyLimit, refusal)) return false;
    const CopyEnd end = copyReadOnceInput(
        [&](uint8_t* bytes, size_t count) { return readSome(from, bytes, count, readError); },
        [&](const uint8_t* bytes, size_t count) { return writeAll(to, bytes, count, writeError); }, refusal, copyLimit,
        largest);
    if (end == CopyEnd::NO_MEMORY) *readError = ERROR_NOT_ENOUGH_MEMORY;
    *cut = end == CopyEnd::CUT;
    return end == CopyEnd::COPIED || end == CopyEnd::CUT;
}

const char kDeviceRefusal[] = "is a device (a console, NUL, a serial or printer port), not a file; refused";

// What a handle is: a file on a disk or a pipe may be read or written, any
// other (a console, NUL, a serial port) is refused, whatever its name
// spells ("aux.pgm", "COM1:", or "\\?\C:\dir\aux.pgm", which is a file).
bool isFileOrPipe(HANDLE h) {
    const DWORD type = GetFileType(h);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// The absolute form of a name, without looking at the file.
bool fullPathOf(const std::wstring& name, std::wstring* path) {
    std::vector<wchar_t> full(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return false;
        if (n < full.size()) {
            path->assign(full.data(), n);
            return true;
        }
        full.resize(n + 1);
    }
    return false;
}

bool sameFileAs(HANDLE h, const std::wstring& path) {
    const HANDLE other = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

// The final path of an open file, links followed, when it leads back to
// the file: asked with room for the longest path Windows has, as some
// systems answer less room with ERROR_MORE_DATA and no size, and checked,
// as some cut a long path's parts.
bool finalPathByHandle(HANDLE h, std::wstring* path) {
    constexpr DWORD kLongestPath = 32768;
    std::vector<wchar_t> final(kLongestPath + 1);
    const DWORD n = GetFinalPathNameByHandleW(h, final.data(), kLongestPath, 0);
    if (n == 0 || n >= kLongestPath) return false;
    path->assign(final.data(), n);
    return sameFileAs(h, *path);
}

// Whether a write's error says that the reader of a pipe went away.
bool isClosedPipe(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// A full path as the native API takes it, \??\C:\dir\name. A rename
// through a handle wants one; a bare name means different folders to
// different systems.
std::wstring ntPath(const std::wstring& full) {
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\??\\UNC\\" + full.substr(8);
    if (full.compare(0, 4, L"\\\\?\\") == 0) return L"\\??\\" + full.substr(4);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

} // namespace

std::string osErrorText(uint32_t code) {
    if (isDiskFull(code)) return "the disk is full";
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n && text ? narrow(std::wstring(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' '))
        message.pop_back();
    if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' && message[1] > 'Z')
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    return message + " (error " + std::to_string(code) + ")";
}

bool isDiskFull(uint32_t code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

bool identityOf(const std::string& path, FileIdentity* identity) {
    const HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    // The change time, which no program sets back; 0 where it is not kept.
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times)) times.ChangeTime.QuadPart = 0;
    CloseHandle(h);
    if (!ok) return false;
    identity->changed = static_cast<uint64_t>(times.ChangeTime.QuadPart);
    identity->device = info.dwVolumeSerialNumber;
    identity->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    identity->modified =
        static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    return true;
}

std::string finalPathOf(const std::string& path) {
    const std::wstring name = wide(path);
    const HANDLE h = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    std::wstring final;
    const bool found = h != INVALID_HANDLE_VALUE && finalPathByHandle(h, &final);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return found || fullPathOf(name, &final) ? narrow(final) : path;
}

InputFile::~InputFile() {
    if (copy_ != kNoHostFile) CloseHandle(handleOf(copy_));
    if (watch_ != kNoHostFile) CloseHandle(handleOf(watch_));
}

// Held while the input is read, the handle shares no writing: no writer
// can open the file meanwhile, and a writer that has it open already makes
// this open fail.
bool InputFile::watch(const std::string& path, std::string* error) {
    (void)path;
    (void)error;
    return true; // done by open, which judges the handle's type too
}

bool InputFile::unwritten() const { return true; }

bool InputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    std::u16string name;
    (void)utf8ToUtf16(path, &name); // lone surrogates of the command line come back as they were
    if (wasRenamed(path)) {
        *error = kRenamedRefusal;
        return false;
    }
    HANDLE from = GetStdHandle(STD_INPUT_HANDLE);
    bool own = false;
    if (path != "-") {
        // Shared for reading, and for renaming and deleting, which change no
        // byte and which the identity check sees: see watch().
        HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
            const HANDLE shared = CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0,
                                              nullptr);
            const bool disk = shared != INVALID_HANDLE_VALUE && GetFileType(shared) == FILE_TYPE_DISK;
            if (shared != INVALID_HANDLE_VALUE) CloseHandle(shared);
            if (disk) {
                *error = std::string(kChangedWhileRead) + ": another program holds it open for writing";
                return false;
            }
        }
        if (h == INVALID_HANDLE_VALUE) {
            name_ = name; // a failed open is the kernel's to report
            openedPath_ = path;
            return true;
        }
        if (!isFileOrPipe(h)) {
            CloseHandle(h);
            *error = kDeviceRefusal;
            return false;
        }
        if (GetFileType(h) == FILE_TYPE_DISK) {
            watch_ = fileOf(h); // read where it is, and held until this object goes
            name_ = name;
            openedPath_ = path;
            return true;
        }
        from = h;
        own = true;
    } else if (from == nullptr || from == INVALID_HANDLE_VALUE) {
        *error = "standard input is not open";
        return false;
    }
    // The kernel opens the copy for reading, sharing everything; nobody else
    // may change it.
    std::wstring copyPath;
    const HANDLE copy = privateTemporary(GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, &copyPath, error);
    DWORD readError = 0, writeError = 0;
    std::string refusal;
    const bool copied = copy != INVALID_HANDLE_VALUE &&
                        copyInput(&cut_, from, copy, largestFileBeside(copyPath), &readError, &writeError, &refusal);
    if (own) CloseHandle(from);
    if (copy == INVALID_HANDLE_VALUE) return false;
    copy_ = fileOf(copy);
    if (!copied) {
        *error = !refusal.empty() ? refusal
                 : readError ? "cannot be read: " + osErrorText(readError)
                           : "cannot be copied to a temporary file: " + osErrorText(writeError);
        return false;
    }
    openedPath_ = narrow(copyPath);
    name_ = std::u16string(copyPath.begin(), copyPath.end());
    return true;
}

HostFile OutputFile::file() const { return kNoHostFile; }

bool OutputFile::resolve(const std::string& path, std::string* error) {
    std::wstring target;
    if (!toStdout_) {
        const HANDLE h = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info;
            if (!isFileOrPipe(h)) {
                CloseHandle(h);
                *error = kDeviceRefusal;
                return false;
            }
            if (GetFileType(h) != FILE_TYPE_DISK) {
                CloseHandle(h); // a pipe: written as it is
            } else if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                CloseHandle(h);
                *error = "is a directory";
                return false;
            } else {
                // Where the name finally leads, links followed: the
                // temporary file goes beside that (beside the name itself
                // where the system cannot say).
                const bool found = finalPathByHandle(h, &target);
                CloseHandle(h);
                if (!found && !fullPathOf(wide(path), &target)) {
                    *error = "cannot be examined: " + osErrorText(GetLastError());
                    return false;
                }
                kind_ = BESIDE;
                targetExists_ = true;
            }
        } else {
            if (!fullPathOf(wide(path), &target)) {
                *error = "cannot be examined: " + osErrorText(GetLastError());
                return false;
            }
            kind_ = BESIDE;
        }
    }

    if (kind_ == PRIVATE) {
        // The kernel opens it for writing, sharing reading and deletion.
        std::wstring temporaryPath;
        const HANDLE h = privateTemporary(GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, &temporaryPath,
                                          error);
        if (h == INVALID_HANDLE_VALUE) return false;
        file_ = fileOf(h);
        name_ = std::u16string(temporaryPath.begin(), temporaryPath.end());
        return true;
    }
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        *error = "names a folder, not a file";
        return false;
    }
    target_ = narrow(ntPath(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name;
        if (!temporaryName(&name, error)) return false;
        const std::wstring temporaryPath = folder + L"\\" + name;
        // CREATE_NEW creates nothing where any name, a link included, exists;
        // no delete sharing, so the name stays this file's.
        const HANDLE h = CreateFileW(temporaryPath.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file_ = fileOf(h);
            registration_ = registerTemporary(file_, std::string());
            name_ = std::u16string(temporaryPath.begin(), temporaryPath.end());
            return true;
        }
        const DWORD cause = GetLastError();
        if (cause != ERROR_FILE_EXISTS && cause != ERROR_ALREADY_EXISTS) {
            *error = "cannot create a file in its folder: " + osErrorText(cause);
            return false;
        }
    }
    *error = "cannot create a file in its folder: every name tried was taken";
    return false;
}

bool OutputFile::commit(std::string* error) {
    const HANDLE file = handleOf(file_);
    if (kind_ == BESIDE) {
        // Renamed through the handle: the file moved is the one written.
        const std::wstring base = wide(target_); // the full NT path
        const size_t bytes = sizeof(FILE_RENAME_INFO) + base.size() * sizeof(wchar_t);
        std::vector<unsigned char> buffer(bytes, 0);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(base.size() * sizeof(wchar_t));
        std::copy(base.begin(), base.end(), rename->FileName);
        if (!SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes))) {
            *error = "cannot replace the file: " + osErrorText(GetLastError());
            return false;
        }
        unregisterTemporary(registration_);
        registration_ = -1;
        CloseHandle(file);
        file_ = kNoHostFile;
        kind_ = NONE;
        return true;
    }
    if (kind_ != PRIVATE) return false;
    HANDLE to = GetStdHandle(STD_OUTPUT_HANDLE);
    std::fflush(stdout); // the file follows whatever the program printed
    if (!toStdout_) {
        to = CreateFileW(wide(target_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
        if (to == INVALID_HANDLE_VALUE) {
            *error = "cannot be written: " + osErrorText(GetLastError());
            return false;
        }
    }
    LARGE_INTEGER start;
    start.QuadPart = 0;
    DWORD readError = 0, writeError = 0;
    const bool ok = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && copyAll(file, to, &readError, &writeError);
    if (!toStdout_) CloseHandle(to);
    // The reader went away (`| head`): quietly, as a POSIX program ends by SIGPIPE.
    if (!ok && isClosedPipe(writeError)) endOnClosedPipe();
    if (!ok) {
        *error = writeError ? (isDiskFull(writeError) ? "" : "cannot be written: ") + osErrorText(writeError)
                            : "the temporary file cannot be read back: " + osErrorText(readError);
        return false;
    }
    discard();
    return true;
}

void OutputFile::discard() {
    if (kind_ == BESIDE && file_ != kNoHostFile) {
        FILE_DISPOSITION_INFO dispose = {TRUE};
        SetFileInformationByHandle(handleOf(file_), FileDispositionInfo, &dispose, sizeof dispose);
    }
    unregisterTemporary(registration_);
    registration_ = -1;
    if (file_ != kNoHostFile) CloseHandle(handleOf(file_));
    file_ = kNoHostFile;
    kind_ = NONE;
}
