// The host's and the filter's versions (see version.h).
#include "toolkit/host/version.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "toolkit/host/text.h"
#endif

std::string hostVersion() { return std::string("pnmhost ") + PNMHOST_VERSION; }

#ifdef _WIN32

bool filterVersion(const FilterEntries& filter, std::string* text) {
    // The module that holds the entry, not a file found by name: that is
    // the DLL the host calls.
    HMODULE module = nullptr;
    // The flags make the call take an address inside the module in place of a name, and leave the
    // module's reference count alone, so there is nothing to release afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(filter.info)), &module)) {
        *text = "pnmfilter.dll: cannot find the loaded module (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // Returns the length without the terminator, or the full buffer size when the path was
        // cut.
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            *text = "pnmfilter.dll: its path is unknown (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        // With 260 elements, a path of 259 characters fits; a longer one returns 260 and is tried
        // again with 520.
        if (n < path.size()) {
            // Keeps the terminator, because the version calls below take path.data() as a C
            // string.
            path.resize(n + 1);
            break;
        }
        path.resize(path.size() * 2); // cut short: try a longer buffer
    }
    const std::wstring wide(path.data());
    const std::string where = " (" + utf16ToUtf8(std::u16string(wide.begin(), wide.end())) + ")";

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
    std::vector<unsigned char> block(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The order matters: each call needs the one before it to have succeeded. `fixed` then points
    // into `block`, which must outlive every use of it. Each 32-bit half of the version holds two
    // numbers: 0x00010002 reads as "1.2".
    if (size == 0 || !GetFileVersionInfoW(path.data(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize < sizeof *fixed) {
        *text = "pnmfilter.dll: no version resource" + where;
        return false;
    }
    *text = "pnmfilter.dll " + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
            std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) +
            "." + std::to_string(LOWORD(fixed->dwFileVersionLS)) + where;
    return true;
}

#else

// Needs no lookup and cannot report failure: the entries are ignored.
bool filterVersion(const FilterEntries&, std::string* text) {
    *text = std::string("pnmfilter ") + PNMHOST_VERSION + " (linked into pnmhost)";
    return true;
}

#endif
