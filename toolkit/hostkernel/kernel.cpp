// The stand-in toolkit kernel: the eleven operations the filter imports,
// over real files and the stand-in host's bitmaps, and a ledger of blocks
// and handles that the host reads through the named extras.
//
// The choices left to a kernel:
// - hostOpen: access 0 opens an existing file for reading; a write access
//   (low bits 1 or 2) opens for writing, with 0x100 creating a missing file,
//   and always empties an existing one. Permission flags are not examined.
//   Handles are small positive numbers, -1 when the file does not open.
// - hostRead/hostWrite: the count moved; fewer only at the end of the file
//   or on an error; -1 when nothing moved because of an error; 0 for 0.
// - hostSeek: origin 0 or 1; the new position (INT32_MAX past 2 GiB), -1 on
//   failure.
// - hostAlloc: a block is not cleared: it comes filled with kFreshByte, as
//   a debug heap marks one, so that whatever relies on cleared blocks shows
//   the same wrong bytes on every run. A 0-byte request gets a usable block.
// - hostGetPalette/hostSetPalette: the palette of a ToolkitBitmap; for any
//   other descriptor the get fails with KERNEL_NOT_TOOLKIT_BITMAP and the
//   set does nothing (toolkitBitmap.h).
// No exception leaves an export: the callers may be built without them.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/hostkernel/files.h"
#include "toolkit/hostkernel/toolkitBitmap.h"
#include "toolkit/hostkernel/toolkitKernel.h"
#include "toolkit/utf16ToUtf8.h"

namespace {

constexpr uint8_t kFreshByte = 0xCD;

struct BlockRecord {
    uint32_t size;
    int32_t line;
    std::string tag;
};

struct HandleRecord {
    kfiles::OsFile file;
    std::string name;
};

// The whole state of the kernel; calls may come from several threads.
struct Ledger {
    std::mutex lock;
    std::map<const void*, BlockRecord> blocks;
    std::map<FltHandle, HandleRecord> handles;
    FltHandle nextHandle = 1;
    std::vector<std::string> badFrees;
};

Ledger& ledger() {
    static Ledger* instance = new Ledger; // never destroyed: calls may come during exit
    return *instance;
}

// An export's body, run so that an exception (the ledger's allocations, a
// lock) becomes the export's documented failure instead of unwinding into
// a caller built without exceptions.
template <typename Result, typename Body>
Result noThrow(Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

std::string tagText(const char16_t* tag) {
    std::string text;
    if (!tag) return "(no tag)";
    if (!utf16ToUtf8(tag, &text)) return "(ill-formed tag)";
    return text;
}

enum : int32_t {
    kAccessModeMask = 3, // 0 read, 1 write, 2 read and write
    kAccessCreate = 0x100,
};

FltHandle enter(kfiles::OsFile file, const char16_t* name) {
    HandleRecord record{file, {}};
    (void)utf16ToUtf8(name, &record.name);
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    // Handle numbers are not reused soon, so a stale handle rarely hits
    // another file; after INT32_MAX opens they start again at 1.
    FltHandle handle = l.nextHandle;
    while (l.handles.count(handle)) handle = handle == INT32_MAX ? 1 : handle + 1;
    l.handles.emplace(handle, std::move(record));
    l.nextHandle = handle == INT32_MAX ? 1 : handle + 1;
    return handle;
}

// The platform file behind a handle, kNoFile for an unknown handle.
kfiles::OsFile fileOf(FltHandle handle) {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    auto it = l.handles.find(handle);
    return it == l.handles.end() ? kfiles::kNoFile : it->second.file;
}

int32_t countResult(int64_t moved) { return moved > INT32_MAX ? INT32_MAX : static_cast<int32_t>(moved); }

// A request above INT32_MAX bytes could not report its count.
uint32_t cappedCount(uint32_t count) { return count > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : count; }

// An unreadable ledger counts as one problem, told in this line.
constexpr char kLedgerUnreadable[] = "the kernel's ledger could not be read\n";

} // namespace

extern "C" {

void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count) {
    if (destination && count) std::memset(destination, fillByte & 0xFF, count);
}

void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count) {
    if (destination && source && count) std::memmove(destination, source, count);
}

void* FLT_CALL hostAlloc(int32_t, uint32_t count, int32_t line, const char16_t* tag) {
    void* block = std::malloc(count ? count : 1);
    if (!block) return nullptr;
    std::memset(block, kFreshByte, count);
    const bool recorded = noThrow(false, [&] {
        BlockRecord record{count, line, tagText(tag)};
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        l.blocks[block] = std::move(record);
        return true;
    });
    if (recorded) return block;
    std::free(block); // a block the ledger does not hold would never be taken back
    return nullptr;
}

void FLT_CALL hostFree(void* block, int32_t line, const char16_t* tag) {
    if (!block) return;
    // A failure before the ledger lets go of the block keeps it: a leak in
    // the report rather than a free() of a block that may not be ours.
    const bool ours = noThrow(false, [&] {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        auto it = l.blocks.find(block);
        if (it != l.blocks.end()) {
            l.blocks.erase(it);
            return true;
        }
        // Not ours, or freed before: keep it out of free() and report it.
        if (l.badFrees.size() < 100)
            l.badFrees.push_back(tagText(tag) + ":" + std::to_string(line) +
                                 ": released a block the kernel did not hand out");
        return false;
    });
    if (ours) std::free(block);
}

FltHandle FLT_CALL hostOpen(const char16_t* fileName, int32_t access, int32_t) {
    if (!fileName) return FLT_NO_HANDLE;
    return noThrow(FLT_NO_HANDLE, [&] {
        const int32_t mode = access & kAccessModeMask;
        kfiles::OsFile file = kfiles::kNoFile;
        if (mode == 0)
            file = kfiles::openRead(fileName);
        else if (mode == 1 || mode == 2)
            file = kfiles::openWrite(fileName, mode == 2, (access & kAccessCreate) != 0);
        if (file == kfiles::kNoFile) return FLT_NO_HANDLE;
        try {
            return enter(file, fileName);
        } catch (...) {
            kfiles::close(file); // no handle for it: nobody could close it
            throw;
        }
    });
}

void FLT_CALL hostClose(FltHandle handle) {
    const kfiles::OsFile file = noThrow(kfiles::kNoFile, [&] {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        auto it = l.handles.find(handle);
        if (it == l.handles.end()) return kfiles::kNoFile;
        const kfiles::OsFile found = it->second.file;
        l.handles.erase(it);
        return found;
    });
    if (file != kfiles::kNoFile) kfiles::close(file);
}

int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count) {
    const kfiles::OsFile file = noThrow(kfiles::kNoFile, [&] { return fileOf(handle); });
    if (file == kfiles::kNoFile || (!buffer && count)) return -1;
    if (count == 0) return 0;
    return countResult(kfiles::read(file, buffer, cappedCount(count)));
}

int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count) {
    const kfiles::OsFile file = noThrow(kfiles::kNoFile, [&] { return fileOf(handle); });
    if (file == kfiles::kNoFile || (!buffer && count)) return -1;
    if (count == 0) return 0;
    return countResult(kfiles::write(file, buffer, cappedCount(count)));
}

int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    const kfiles::OsFile file = noThrow(kfiles::kNoFile, [&] { return fileOf(handle); });
    if (file == kfiles::kNoFile || (origin != SEEK_FROM_START && origin != SEEK_FROM_CURRENT)) return -1;
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) | offsetLow;
    int64_t offset = 0;
    std::memcpy(&offset, &bits, sizeof offset); // two's complement, without an overflowing conversion
    const int64_t position = kfiles::seek(file, offset, origin);
    if (position < 0) return -1;
    return countResult(position);
}

int32_t FLT_CALL hostGetPalette(BitmapDescriptor* descriptor, int32_t first, int32_t count, PaletteEntry* entries) {
    const ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap) return KERNEL_NOT_TOOLKIT_BITMAP;
    if (first < 0 || count < 0 || (count > 0 && !entries)) return KERNEL_PALETTE_RANGE;
    int32_t held = bitmap->descriptor.paletteCount;
    if (held > FLT_MAX_PALETTE) held = FLT_MAX_PALETTE;
    if (static_cast<int64_t>(first) + count > held) return KERNEL_PALETTE_RANGE;
    if (count > 0) std::memcpy(entries, bitmap->palette + first, static_cast<size_t>(count) * sizeof *entries);
    return 1;
}

void FLT_CALL hostSetPalette(BitmapDescriptor* descriptor, const PaletteEntry* entries, int32_t count) {
    ToolkitBitmap* bitmap = toolkitBitmapOf(descriptor);
    if (!bitmap || count < 0 || count > FLT_MAX_PALETTE || (count > 0 && !entries)) return;
    std::memset(bitmap->palette, 0, sizeof bitmap->palette);
    if (count > 0) std::memcpy(bitmap->palette, entries, static_cast<size_t>(count) * sizeof *entries);
    bitmap->descriptor.paletteCount = count;
}

uint32_t kernelLeakCount(void) {
    return noThrow(1u, [] {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        return static_cast<uint32_t>(l.blocks.size() + l.handles.size() + l.badFrees.size());
    });
}

uint32_t kernelLeakReport(char* text, uint32_t capacity) {
    std::string report;
    const bool read = noThrow(false, [&] {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        for (const auto& entry : l.blocks)
            report += entry.second.tag + ":" + std::to_string(entry.second.line) + ": " +
                      std::to_string(entry.second.size) + " bytes not freed\n";
        for (const auto& entry : l.handles)
            report += "handle " + std::to_string(entry.first) + " (" + entry.second.name + ") not closed\n";
        for (const std::string& line : l.badFrees) report += line + "\n";
        return true;
    });
    const char* bytes = read ? report.data() : kLedgerUnreadable;
    const size_t length = read ? report.size() : sizeof kLedgerUnreadable - 1;
    if (text && capacity) {
        const size_t n = length < capacity ? length : capacity - 1;
        std::memcpy(text, bytes, n);
        text[n] = '\0';
    }
    return static_cast<uint32_t>(length);
}

} // extern "C"
