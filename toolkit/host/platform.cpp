// The host's platform layer (see platform.h): Windows loads the filter DLL
// from the program's own folder and takes its arguments as UTF-16; the
// native host calls the linked filter objects and takes its arguments as
// they come.
#include "toolkit/host/platform.h"

#include <cstdio>
#include <cstdlib>

#include "toolkit/host/fileSystem.h"
#include "toolkit/host/nameMapping.h"
#include "toolkit/host/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& path) {
    std::u16string name;
    if (!utf8ToUtf16(path, &name)) return std::wstring();
    return std::wstring(name.begin(), name.end());
}

template <typename Entry>
bool entry(HMODULE library, const char* name, Entry* out, std::string* error) {
    FARPROC proc = GetProcAddress(library, name);
    if (!proc) {
        *error = std::string("pnmfilter.dll does not export ") + name;
        return false;
    }
    // Through the generic function type, which converts to every other.
    *out = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(proc));
    return true;
}

UINT g_consoleOutputCodePage = 0;

void restoreConsoleOutput() { SetConsoleOutputCP(g_consoleOutputCodePage); }

BOOL WINAPI restoreConsoleOutputOnBreak(DWORD) {
    restoreConsoleOutput();
    return FALSE; // and on to the default handler, which ends the program
}

} // namespace

bool loadFilter(FilterEntries* entries, std::string* error) {
    // From the program's own folder only, never the current folder or PATH,
    // where a planted DLL could wait; the search needs no path of ours, so
    // no length of the folder's path can make it fall back to them.
    HMODULE library = LoadLibraryExW(L"pnmfilter.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!library) {
        *error = "cannot load pnmfilter.dll beside the program (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return entry(library, "fltInfo", &entries->info, error) && entry(library, "fltLoad", &entries->load, error) &&
           entry(library, "fltSave", &entries->save, error);
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool pngAvailable() { return false; }

bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        HANDLE h = CreateFileW(wide(*paths[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const BOOL ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info[i]) &&
                        !(info[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(h);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

std::string whyUnopenable(const std::string& path) {
    // No Windows file name holds * or ?: the C runtime left a wildcard that
    // matched nothing as it was.
    if (path.find_first_of("*?") != std::string::npos) return "no file matches this pattern";
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? "no such file" : "cannot be read";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a directory";
    return "cannot be read";
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeFolder(const std::string& path, std::string* error) {
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return true;
    const DWORD cause = GetLastError(); // before the look below, which may set its own
    if (isDirectory(path)) return true;
    *error = "cannot create the folder: " + osErrorText(cause);
    return false;
}

std::string fileNameKey(const std::string& path) {
    const std::wstring name = wide(path);
    std::wstring upper(name.size(), L'\0');
    if (name.empty() || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.c_str(), static_cast<int>(name.size()),
                                     &upper[0], static_cast<int>(upper.size())) != static_cast<int>(name.size()))
        return path;
    return utf16ToUtf8(std::u16string(upper.begin(), upper.end()));
}

std::vector<std::string> programArgs(int argc, wchar_t** argv) {
    // Output in binary mode, so both builds write the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Messages at once, as on POSIX, so that they keep their order among
    // the lines of standard output when both go to one file.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (_isatty(_fileno(stdout))) {
        // The console's code page is its own, not the program's: put back
        // on the way out, also when Ctrl+C ends the program.
        g_consoleOutputCodePage = GetConsoleOutputCP();
        if (SetConsoleOutputCP(CP_UTF8)) {
            std::atexit(restoreConsoleOutput);
            SetConsoleCtrlHandler(restoreConsoleOutputOnBreak, TRUE);
        }
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg(argv[i]);
        const std::u16string name(arg.begin(), arg.end());
        args.push_back(utf16ToUtf8(name));
        if (!keepsItsName(name)) markRenamed(args.back());
    }
    return args;
}

#else

bool loadFilter(FilterEntries* entries, std::string*) {
    entries->info = fltInfo;
    entries->load = fltLoad;
    entries->save = fltSave;
    return true;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#ifdef PNMHOST_WITH_PNG
bool pngAvailable() { return true; }
#else
bool pngAvailable() { return false; }
#endif

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

std::string whyUnopenable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? "no such file" : "cannot be read";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    return "cannot be read";
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    const int cause = errno; // before the look below, which sets errno of its own
    if (isDirectory(path)) return true;
    *error = "cannot create the folder: " + osErrorText(static_cast<uint32_t>(cause));
    return false;
}

std::string fileNameKey(const std::string& path) { return path; }

std::vector<std::string> programArgs(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

#endif
