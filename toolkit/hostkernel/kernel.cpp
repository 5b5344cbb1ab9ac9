// The stand-in toolkit kernel: the eleven operations the filter imports,
// over real files and the stand-in host's bitmaps, and a ledger of blocks
// and handles that the host reads through the named extras.
//
// Behaviour the filter relies on, and the choices left to a kernel:
// - hostOpen: access 0 opens an existing file for reading; a write access
//   (low bits 1 or 2) opens for writing, with 0x100 creating a missing file,
//   and always empties an existing one. Permission flags are not examined.
//   Handles are small positive numbers, -1 when the file does not open.
// - hostRead/hostWrite: the count moved; fewer only at the end of the file
//   or on an error; -1 when nothing moved because of an error; 0 for 0.
// - hostSeek: origin 0 or 1, a signed 64-bit offset in two halves; the new
//   position (positions past 2 GiB report INT32_MAX), -1 on failure.
// - hostAlloc: a block of the count, cleared: the filter leaves the
//   alignment bytes behind a raw row's data as they were, and a host that
//   stores whole strips then gets zeros there on every run, not whatever
//   the heap held. A 0-byte request still gets a usable block. Every block is in the ledger with
//   its tag and line until hostFree takes it back.
// - hostGetPalette/hostSetPalette: the palette of a ToolkitBitmap.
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

namespace {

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

std::string tagText(const char16_t* tag) {
    std::string text;
    if (!tag) return "(no tag)";
    if (!kfiles::toUtf8(tag, &text)) return "(ill-formed tag)";
    return text;
}

enum : int32_t {
    kAccessModeMask = 3, // 0 read, 1 write, 2 read and write
    kAccessCreate = 0x100,
};

FltHandle enter(kfiles::OsFile file, const char16_t* name) {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    // Handle numbers are not reused soon, so a stale handle rarely hits
    // another file; after INT32_MAX opens they start again at 1.
    FltHandle handle = l.nextHandle;
    while (l.handles.count(handle)) handle = handle == INT32_MAX ? 1 : handle + 1;
    l.nextHandle = handle == INT32_MAX ? 1 : handle + 1;
    HandleRecord record{file, {}};
    kfiles::toUtf8(name, &record.name);
    l.handles.emplace(handle, std::move(record));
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

} // namespace

extern "C" {

void FLT_CALL hostFill(void* destination, int32_t fillByte, uint32_t count) {
    if (destination && count) std::memset(destination, fillByte & 0xFF, count);
}

void FLT_CALL hostCopy(void* destination, const void* source, uint32_t count) {
    if (destination && source && count) std::memmove(destination, source, count);
}

void* FLT_CALL hostAlloc(int32_t, uint32_t count, int32_t line, const char16_t* tag) {
    void* block = std::calloc(count ? count : 1, 1);
    if (!block) return nullptr;
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    l.blocks[block] = BlockRecord{count, line, tagText(tag)};
    return block;
}

void FLT_CALL hostFree(void* block, int32_t line, const char16_t* tag) {
    if (!block) return;
    Ledger& l = ledger();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        auto it = l.blocks.find(block);
        if (it == l.blocks.end()) {
            // Not ours, or freed before: keep it out of free() and report it.
            if (l.badFrees.size() < 100)
                l.badFrees.push_back(tagText(tag) + ":" + std::to_string(line) +
                                     ": released a block the kernel did not hand out");
            return;
        }
        l.blocks.erase(it);
    }
    std::free(block);
}

FltHandle FLT_CALL hostOpen(const char16_t* fileName, int32_t access, int32_t) {
    if (!fileName) return FLT_NO_HANDLE;
    const int32_t mode = access & kAccessModeMask;
    kfiles::OsFile file = kfiles::kNoFile;
    if (mode == 0)
        file = kfiles::openRead(fileName);
    else if (mode == 1 || mode == 2)
        file = kfiles::openWrite(fileName, mode == 2, (access & kAccessCreate) != 0);
    if (file == kfiles::kNoFile) return FLT_NO_HANDLE;
    return enter(file, fileName);
}

void FLT_CALL hostClose(FltHandle handle) {
    kfiles::OsFile file = kfiles::kNoFile;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        auto it = l.handles.find(handle);
        if (it == l.handles.end()) return;
        file = it->second.file;
        l.handles.erase(it);
    }
    kfiles::close(file);
}

int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count) {
    const kfiles::OsFile file = fileOf(handle);
    if (file == kfiles::kNoFile || (!buffer && count)) return -1;
    if (count == 0) return 0;
    return countResult(kfiles::read(file, buffer, cappedCount(count)));
}

int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count) {
    const kfiles::OsFile file = fileOf(handle);
    if (file == kfiles::kNoFile || (!buffer && count)) return -1;
    if (count == 0) return 0;
    return countResult(kfiles::write(file, buffer, cappedCount(count)));
}

int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    const kfiles::OsFile file = fileOf(handle);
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
    if (!bitmap || first < 0 || count < 0 || (count > 0 && !entries)) return 0;
    int32_t held = bitmap->descriptor.paletteCount;
    if (held > FLT_MAX_PALETTE) held = FLT_MAX_PALETTE;
    if (static_cast<int64_t>(first) + count > held) return 0;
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
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    return static_cast<uint32_t>(l.blocks.size() + l.handles.size() + l.badFrees.size());
}

uint32_t kernelLeakReport(char* text, uint32_t capacity) {
    std::string report;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        for (const auto& entry : l.blocks)
            report += entry.second.tag + ":" + std::to_string(entry.second.line) + ": " +
                      std::to_string(entry.second.size) + " bytes not freed\n";
        for (const auto& entry : l.handles)
            report += "handle " + std::to_string(entry.first) + " (" + entry.second.name + ") not closed\n";
        for (const std::string& line : l.badFrees) report += line + "\n";
    }
    if (text && capacity) {
        const size_t n = report.size() < capacity ? report.size() : capacity - 1;
        std::memcpy(text, report.data(), n);
        text[n] = '\0';
    }
    return static_cast<uint32_t>(report.size());
}

int32_t kernelBlockBytes(const void* address, uint32_t* bytes) {
    if (!address || !bytes) return 0;
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    auto it = l.blocks.upper_bound(address); // the first block after the address
    if (it == l.blocks.begin()) return 0;
    --it;
    const uintptr_t start = reinterpret_cast<uintptr_t>(it->first);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // A 0-byte block still holds its own address, with no byte behind it.
    if (at - start > it->second.size || (at - start == it->second.size && at != start)) return 0;
    *bytes = static_cast<uint32_t>(it->second.size - (at - start));
    return 1;
}

} // extern "C"
