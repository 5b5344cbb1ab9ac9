// The host's files on POSIX (see fileSystem.h). The filter gets a
// temporary file as /proc/self/fd/N: opening that name opens the very file
// the host created and holds, whatever has meanwhile been put under the
// file's name in its folder.
#include "toolkit/host/fileSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "toolkit/host/interrupt.h"
#include "toolkit/host/streamLimit.h"
#include "toolkit/host/text.h"
#include "toolkit/host/unnamedFile.h"

namespace {

constexpr int kMostLinks = 40; // as the kernel's own limit on a path

std::u16string utf16(const std::string& path) {
    std::u16string name;
    utf8ToUtf16(path, &name); // the host's own names are ASCII; users' were checked
    return name;
}

std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".pnmhost-" and 12 letters or digits from the system's random source.
bool temporaryName(std::string* name, std::string* error) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bytes[12];
    ssize_t got = -1;
    do got = getrandom(bytes, sizeof bytes, 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        *error = "no random name for a temporary file: " + osErrorText(static_cast<uint32_t>(errno));
        return false;
    }
    *name = ".pnmhost-";
    for (unsigned char b : bytes) *name += kDigits[b & 31];
    *name += ".tmp";
    return true;
}

// The filter reopens a temporary file by its /proc name: that name must
// lead to the file itself.
bool reopenable(int fd, std::string* error) {
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(procName(fd).c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        return true;
    *error = "cannot hand the filter its temporary file: /proc/self/fd is not available";
    return false;
}

// A file in the temporary folder that has no name at all, or loses its
// name at once: only this process can reach it, and it goes with it.
int privateTemporary(std::string* error) {
    const char* folder = std::getenv("TMPDIR");
    const std::string dir = folder && *folder ? folder : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A file system without unnamed files: a new name, removed at once.
    const bool unnamed = fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR);
    for (int attempt = 0; !unnamed && fd < 0 && attempt < 100; ++attempt) {
        std::string name;
        if (!temporaryName(&name, error)) return -1;
        const std::string path = dir + "/" + name;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            unlink(path.c_str());
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = "cannot create a temporary file in " + dir + ": " + osErrorText(static_cast<uint32_t>(errno));
        return -1;
    }
    if (!reopenable(fd, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Up to `count` bytes, read again when a signal interrupts the read; their
// number, 0 at the end, or -1 with *error set to the errno.
ssize_t readSome(int from, void* bytes, size_t count, int* error) {
    for (;;) {
        const ssize_t got = read(from, bytes, count);
        if (got >= 0 || errno != EINTR) {
            if (got < 0) *error = errno;
            return got;
        }
    }
}

// All `count` bytes; false with *error set to the errno (EIO for a write
// that wrote nothing).
bool writeAll(int to, const void* bytes, size_t count, int* error) {
    const char* rest = static_cast<const char*>(bytes);
    for (size_t done = 0; done < count;) {
        const ssize_t put = write(to, rest + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *error = put < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Copies everything from `from` into `to`; false with *readError or
// *writeError set to the errno of the side that failed.
bool copyAll(int from, int to, int* readError, int* writeError) {
    static constexpr size_t kBlock = 1u << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlock]);
    if (!buffer) {
        *readError = ENOMEM;
        return false;
    }
    for (;;) {
        const ssize_t got = readSome(from, buffer.get(), kBlock, readError);
        if (got <= 0) return got == 0;
        if (!writeAll(to, buffer.get(), static_cast<size_t>(got), writeError)) return false;
    }
}

// The largest file `fd`'s file system can hold: its size, and no more
// than the process may write.
uint64_t largestFileOn(int fd) {
    uint64_t largest = UINT64_MAX;
    struct statvfs fs;
    if (fstatvfs(fd, &fs) == 0 && fs.f_blocks != 0) largest = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(limit.rlim_cur) < largest)
        largest = static_cast<uint64_t>(limit.rlim_cur);
    return largest;
}

// A read-once input into its private copy (streamLimit.h). False with
// *refusal, *readError or *writeError.
bool copyInput(bool* cut, int from, int to, int* readError, int* writeError, std::string* refusal) {
    uint64_t copyLimit = 0;
    if (!copyLimitOf(&copyLimit, refusal)) return false;
    const CopyEnd end = copyReadOnceInput(
        [&](uint8_t* bytes, size_t count) -> int64_t { return readSome(from, bytes, count, readError); },
        [&](const uint8_t* bytes, size_t count) { return writeAll(to, bytes, count, writeError); }, refusal, copyLimit,
        largestFileOn(to));
    if (end == CopyEnd::NO_MEMORY) *readError = ENOMEM;
    *cut = end == CopyEnd::CUT;
    return end == CopyEnd::COPIED || end == CopyEnd::CUT;
}

// The kernel's rule for links in a sticky world-writable folder (/tmp): one
// is followed only when it belongs to the user or to the folder's owner,
// so that nobody can plant a link there that leads another user's writes
// to a file of theirs. The host resolves OUT's links itself, so it applies
// the rule itself.
bool mayFollow(const std::string& link, const struct stat& linkStat, std::string* error) {
    struct stat folder;
    if (stat(folderOf(link).c_str(), &folder) != 0) return true; // the open that follows says why
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || linkStat.st_uid == geteuid() || linkStat.st_uid == folder.st_uid) return true;
    *error = "is a symbolic link in a shared sticky folder, owned by neither you nor the folder's owner; "
             "not followed, and nothing written";
    return false;
}

// A pipe read through a 1 MiB buffer rather than the 64 KiB one it starts
// with: each read() then takes up to a block, and standard input is copied
// faster than `cat` copies it (measured: 768 MB in 0.55 s against 0.85 s;
// splice() took 1.44 s). Where the system refuses, the pipe stays as it is.
void widenPipe(int fd) {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

bool insideProc(const std::string& path) {
    char* folder = realpath(folderOf(path).c_str(), nullptr);
    const bool inside = folder && std::strncmp(folder, "/proc/", 6) == 0;
    std::free(folder);
    return inside;
}

mode_t creationMask() {
    static mode_t mask = 022;
    static std::once_flag once;
    std::call_once(once, [] {
        // /proc tells without changing it; umask() only by setting it.
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                    std::fclose(status);
                    return;
                }
            std::fclose(status);
        }
        mask = umask(022);
        umask(mask);
    });
    return mask;
}

// strerror_r as the C library has it: the GNU one returns the text, the
// POSIX one fills the buffer. Unlike strerror, both may run on several
// threads at once.
[[maybe_unused]] const char* errorText(const char* text, const char*) { return text; }
[[maybe_unused]] const char* errorText(int failed, const char* buffer) { return failed ? "unknown error" : buffer; }

} // namespace

std::string osErrorText(uint32_t code) {
    if (isDiskFull(code)) return "the disk is full";
    char buffer[256] = {};
    std::string text = errorText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

bool isDiskFull(uint32_t code) { return code == ENOSPC || code == EDQUOT; }

bool identityOf(const std::string& path, FileIdentity* identity) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    identity->device = st.st_dev;
    identity->index = st.st_ino;
    identity->size = static_cast<uint64_t>(st.st_size);
    identity->modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec;
    identity->changed = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u + st.st_ctim.tv_nsec;
    return true;
}

std::string finalPathOf(const std::string& path) {
    std::string p = path;
    for (int links = 0; links < kMostLinks; ++links) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = readlink(p.c_str(), &link[0], link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) break;
        link.resize(static_cast<size_t>(n));
        p = link[0] == '/' ? link : folderOf(p) + "/" + link;
    }
    char* folder = realpath(folderOf(p).c_str(), nullptr);
    const std::string final = folder ? std::string(folder) + "/" + baseOf(p) : p;
    std::free(folder);
    return final;
}

InputFile::~InputFile() {
    if (copy_ != kNoHostFile) close(static_cast<int>(copy_));
    if (watch_ != kNoHostFile) close(static_cast<int>(watch_)); // the lease goes with it
}

bool InputFile::watch(const std::string& path, std::string* error) {
#ifdef F_SETLEASE
    // A lease that breaks signals its holder, SIGIO by default, which
    // would end the program: the host asks the lease instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { signal(SIGIO, SIG_IGN); });
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true; // the kernel's open says why
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        watch_ = fd;
        leased_ = true;
        return true;
    }
    const int cause = errno;
    close(fd);
    if (cause == EAGAIN) { // open for writing somewhere
        *error = std::string(kChangedWhileRead) + ": another program holds it open for writing";
        return false;
    }
#else
    (void)path;
    (void)error;
#endif
    return true; // not the owner, or no leases here: the identity alone tells
}

bool InputFile::unwritten() const {
#ifdef F_GETLEASE
    // A lease being broken already reads as none.
    if (leased_) return fcntl(static_cast<int>(watch_), F_GETLEASE) == F_RDLCK;
#endif
    return true;
}

bool InputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    std::u16string name;
    (void)utf8ToUtf16(path, &name); // a name that is not UTF-8 is kept byte for byte
    int from = STDIN_FILENO;
    if (path != "-") {
        struct stat st;
        const bool found = stat(path.c_str(), &st) == 0;
        if (!found || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            if (found && S_ISREG(st.st_mode) && !watch(path, error)) return false;
            name_ = name;
            openedPath_ = path;
            return true;
        }
        from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (from < 0) {
            *error = "cannot be read: " + osErrorText(static_cast<uint32_t>(errno));
            return false;
        }
    }
    const int copy = privateTemporary(error);
    widenPipe(from);
    int readError = 0, writeError = 0;
    std::string refusal;
    const bool copied = copy >= 0 && copyInput(&cut_, from, copy, &readError, &writeError, &refusal);
    if (from != STDIN_FILENO) close(from);
    if (copy < 0) return false;
    copy_ = copy;
    if (!copied) {
        *error = !refusal.empty() ? refusal
                 : readError ? "cannot be read: " + osErrorText(static_cast<uint32_t>(readError))
                           : "cannot be copied to a temporary file: " + osErrorText(static_cast<uint32_t>(writeError));
        return false;
    }
    openedPath_ = procName(copy);
    name_ = utf16(openedPath_);
    return true;
}

HostFile OutputFile::file() const { return file_; }

bool OutputFile::resolve(const std::string& path, std::string* error) {
    std::string p = path;
    for (int links = 0; !toStdout_;) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = "cannot be examined: " + osErrorText(static_cast<uint32_t>(errno));
                return false;
            }
            kind_ = BESIDE; // a new file
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            // /dev/stdout, /dev/fd/N and their kind lead into /proc, whose
            // links name open files, not paths: such an output is written
            // as it is.
            if (insideProc(p)) break;
            if (++links > kMostLinks) {
                *error = "too many levels of symbolic links";
                return false;
            }
            if (!mayFollow(p, st, error)) return false;
            std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
            const ssize_t n = readlink(p.c_str(), &link[0], link.size());
            if (n < 0 || static_cast<size_t>(n) >= link.size()) {
                *error = "cannot read the link: " + osErrorText(static_cast<uint32_t>(n < 0 ? errno : ENAMETOOLONG));
                return false;
            }
            link.resize(static_cast<size_t>(n));
            p = link[0] == '/' ? link : folderOf(p) + "/" + link;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            *error = "is a directory";
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            kind_ = BESIDE;
            targetExists_ = true;
            targetMode_ = st.st_mode & 07777;
            targetOwner_ = st.st_uid;
            targetGroup_ = st.st_gid;
        }
        break; // anything else is written as it is
    }

    if (kind_ == PRIVATE) {
        const int fd = privateTemporary(error);
        if (fd < 0) return false;
        file_ = fd;
        name_ = utf16(procName(fd));
        return true;
    }
    target_ = baseOf(p);
    if (target_.empty()) {
        *error = "names a folder, not a file";
        return false;
    }
    const int folder = ::open(folderOf(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *error = "cannot create a file in its folder: " + osErrorText(static_cast<uint32_t>(errno));
        return false;
    }
    folder_ = folder;
    if (targetExists_ && faccessat(folder, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        *error = "permission denied; the file is left as it is";
        return false;
    }
    // A file without a name where the file system has them (unnamedFile.h):
    // it gets one only in commit(), so a killed host leaves nothing behind.
    int fd = createUnnamed(folder);
    if (fd < 0 && !nameTemporary([&](const char* name) {
            return fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), fd >= 0;
        }, error))
        return false;
    file_ = fd;
    name_ = utf16(procName(fd));
    return reopenable(fd, error);
}

// A new random name in the folder for `make`, which creates a file under it
// and says whether it did (with errno); the name is registered before the
// file exists, so that no moment leaves it behind.
bool OutputFile::nameTemporary(const std::function<bool(const char*)>& make, std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temporaryName(&temporary_, error)) return false;
        registration_ = registerTemporary(folder_, temporary_);
        if (make(temporary_.c_str())) return true;
        const int cause = errno;
        unregisterTemporary(registration_);
        registration_ = -1;
        temporary_.clear();
        if (cause != EEXIST) {
            *error = "cannot create a file in its folder: " + osErrorText(static_cast<uint32_t>(cause));
            return false;
        }
    }
    *error = "cannot create a file in its folder: every name tried was taken";
    return false;
}

bool OutputFile::commit(std::string* error) {
    const int fd = static_cast<int>(file_);
    if (kind_ == BESIDE) {
        // The owner first, as far as we may set it: changing it may clear
        // the set-id bits that the mode then restores.
        const int owned = targetExists_ ? fchown(fd, targetOwner_, targetGroup_) : 0;
        (void)owned;
        const mode_t mode = targetExists_ ? static_cast<mode_t>(targetMode_) : 0666 & ~creationMask();
        if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
            *error = "cannot finish the file: " + osErrorText(static_cast<uint32_t>(errno));
            return false;
        }
        // An unnamed file gets its temporary name now, to be renamed at once.
        if (temporary_.empty() &&
            !nameTemporary([&](const char* name) { return linkUnnamed(fd, static_cast<int>(folder_), name); }, error))
            return false;
        // The rename goes by name: the name must still be this file's, not
        // something put in its place meanwhile.
        struct stat held, named;
        if (fstat(fd, &held) != 0 ||
            fstatat(static_cast<int>(folder_), temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            temporary_.clear(); // not ours to remove
            *error = "its temporary file was replaced while it was written; the file is left as it was";
            return false;
        }
        if (renameat(static_cast<int>(folder_), temporary_.c_str(), static_cast<int>(folder_), target_.c_str()) != 0) {
            *error = "cannot replace the file: " + osErrorText(static_cast<uint32_t>(errno));
            return false;
        }
        unregisterTemporary(registration_);
        registration_ = -1;
        close(fd);
        close(static_cast<int>(folder_));
        file_ = folder_ = kNoHostFile;
        kind_ = NONE;
        return true;
    }
    if (kind_ != PRIVATE) return false;
    int to = STDOUT_FILENO;
    std::fflush(stdout); // the file follows whatever the program printed
    if (!toStdout_) {
        struct stat st;
        const int truncate = stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? O_TRUNC : 0;
        to = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | truncate);
        if (to < 0) {
            *error = "cannot be written: " + osErrorText(static_cast<uint32_t>(errno));
            return false;
        }
    }
    int readError = 0, writeError = 0;
    bool ok = lseek(fd, 0, SEEK_SET) == 0 && copyAll(fd, to, &readError, &writeError);
    if (!toStdout_ && close(to) != 0 && ok) {
        writeError = errno;
        ok = false;
    }
    if (!ok) {
        *error = writeError ? (isDiskFull(static_cast<uint32_t>(writeError)) ? "" : "cannot be written: ") +
                                  osErrorText(static_cast<uint32_t>(writeError))
                            : "the temporary file cannot be read back: " + osErrorText(static_cast<uint32_t>(readError));
        return false;
    }
    discard();
    return true;
}

void OutputFile::discard() {
    if (kind_ == BESIDE && folder_ != kNoHostFile && !temporary_.empty())
        unlinkat(static_cast<int>(folder_), temporary_.c_str(), 0);
    unregisterTemporary(registration_);
    registration_ = -1;
    if (file_ != kNoHostFile) close(static_cast<int>(file_));
    if (folder_ != kNoHostFile) close(static_cast<int>(folder_));
    file_ = folder_ = kNoHostFile;
    kind_ = NONE;
}
