// The files the host hands the filter, and the temporary files between.
// The filter opens every file by name, as often as it needs, and the name
// may meanwhile come to mean another file; so the host gives it only names
// that the host controls: a regular input as it is (checked by identity
// before and after), any other input as a private copy, and every output as
// a temporary file that the host created exclusively and holds open, put in
// place only once it is complete. Paths are UTF-8, or on POSIX any bytes,
// which reach the kernel as text.h's lossless UTF-16.
#ifndef PNMHOST_FILE_SYSTEM_H
#define PNMHOST_FILE_SYSTEM_H

#include <cstdint>
#include <functional>
#include <string>

// What tells one version of a file from another: device, file number
// (inode or file index), size, and the modification and change times as
// finely as the system keeps them (nanoseconds on Linux, 100 ns on
// Windows). The change time moves with every write and every attribute
// change, and no program can set it back, so a file rewritten in place
// that is given back its modification time still differs. Only a writer in
// place that began before the first look and ends after it would tear a
// read unseen: InputFile's watch (below) sees those where it can be had.
struct FileIdentity {
    uint64_t device = 0, index = 0, size = 0, modified = 0, changed = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && index == o.index && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// A platform file: a descriptor (POSIX) or a HANDLE (Windows).
using HostFile = intptr_t;
constexpr HostFile kNoHostFile = -1;

// What a file that changed, or that another program holds open for writing,
// fails with.
extern const char kChangedWhileRead[];

// The file an input names, for the filter. A regular file is read where it
// is, watched for writers while this object lives: on Linux through a read
// lease, which nobody can have while the file is open for writing and which
// breaks when anybody opens it for writing or truncates it; on Windows
// through a handle that shares no writing, so that no writer can open it
// meanwhile. Where no lease can be had (another owner's file, a file system
// without leases) the identity check alone remains. Standard input ("-"), a pipe, a FIFO or a device can be read only
// once, so what it holds is first copied into a private temporary file that
// nobody else can name, removed when this object goes (or the program does).
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with the cause when the copy failed. A name that cannot be
    // examined is passed on as it is: the kernel's open then says why.
    bool open(const std::string& path, std::string* error);
    const std::string& path() const { return path_; }    // as given, for messages
    const std::u16string& name() const { return name_; } // what the filter opens
    // The identity of the file the filter opens; false when there is none.
    bool identity(FileIdentity* identity) const;
    // False once a writer reached the watched file (the lease broke); true
    // while it did not, and when the file is not watched.
    bool unwritten() const;
    // The copy of a read-once input stopped past the end its header
    // declares, with more to come.
    bool cut() const { return cut_; }

private:
    std::string path_;
    std::u16string name_;
    std::string openedPath_; // name_ as UTF-8
    bool watch(const std::string& path, std::string* error); // the platform's part of open
    HostFile copy_ = kNoHostFile;
    HostFile watch_ = kNoHostFile; // the regular input's watching descriptor or handle
    bool leased_ = false;
    bool cut_ = false;
};

// An output written through a temporary file. For a regular OUT (or a new
// one) the temporary file lies beside it, or beside a link's final target,
// so that the link is written through; commit() renames it over the target
// with the target's permission bits. Any other OUT (a terminal, a pipe, a
// device, or standard output for "-") gets a private temporary file, copied
// into OUT by commit(). Until commit() succeeds OUT is untouched; an
// uncommitted temporary file is removed when this object goes, and on an
// interruption (interrupt.h).
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Resolves OUT and creates the temporary file; false with the cause.
    bool prepare(const std::string& path, std::string* error);
    const std::u16string& name() const { return name_; } // what the filter opens for writing
    // A descriptor of the temporary file for a writer of the host's own
    // (POSIX only: the caller duplicates it), or kNoHostFile.
    HostFile file() const;
    bool commit(std::string* error);
    void discard();

private:
    bool resolve(const std::string& path, std::string* error); // the platform's part of prepare
#ifndef _WIN32
    bool nameTemporary(const std::function<bool(const char*)>& make, std::string* error);
#endif

    enum Kind { NONE, BESIDE, PRIVATE };
    Kind kind_ = NONE;
    std::u16string name_;
    std::string target_; // the file renamed over, or the stream written to
    std::string temporary_; // the temporary file's name in its folder (BESIDE; empty while it has none)
    HostFile file_ = kNoHostFile;  // the temporary file, held open
    HostFile folder_ = kNoHostFile; // its folder (POSIX, BESIDE)
    int registration_ = -1;        // interrupt.h
    bool toStdout_ = false;
    bool targetExists_ = false;
    uint32_t targetMode_ = 0;
    uint32_t targetOwner_ = 0, targetGroup_ = 0;
};

// The identity of the file a path names, links followed; false when it
// cannot be examined.
bool identityOf(const std::string& path, FileIdentity* identity);

// Where writing `path` ends up: symbolic links followed, dangling ones too,
// in a folder named by its absolute path without links; the path as it is
// when that cannot be told.
std::string finalPathOf(const std::string& path);

// "the disk is full", "permission denied", ... for an OS error code.
std::string osErrorText(uint32_t code);
// True when the OS error code means that the disk (or the quota) is full.
bool isDiskFull(uint32_t code);

#endif // PNMHOST_FILE_SYSTEM_H
