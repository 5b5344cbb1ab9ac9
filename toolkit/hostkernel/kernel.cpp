// The stand-in toolkit kernel: the eleven operations the filter imports,
// over real files and the stand-in host's bitmaps, and a ledger of blocks
// and handles that the host reads through the named extras.
//
// Behaviour the filter relies on, and the choices left to a kernel:
// - hostOpen: access 0 opens an existing file for reading; a write access
//   (low bits 1 or 2) opens for writing, with 0x100 creating a missing file,
//   and always empties an existing one. Permission flags are not examined.
//   Handles are positive numbers, -1 when the file does not open.
// - hostRead/hostWrite: the count moved; fewer only at the end of the file
//   or on an error; -1 when nothing moved because of an error; 0 for 0.
//   Reads go through a read-ahead window of the handle's own (readAhead.h);
//   writes are not buffered, so a failed write fails at its own call.
// - hostSeek: origin 0 or 1, a signed 64-bit offset in two halves; the new
//   position (positions past 2 GiB report INT32_MAX), -1 on failure.
// - hostAlloc: a block is not cleared: it comes filled with kFreshByte, as
//   a debug heap marks one, so that whatever relies on cleared blocks shows
//   the same wrong bytes on every run. A 0-byte request gets a usable block.
//   Every block is in the ledger with its tag and line until hostFree takes
//   it back.
// - hostGetPalette/hostSetPalette: the palette of a ToolkitBitmap; for any
//   other descriptor the get fails with KERNEL_NOT_TOOLKIT_BITMAP and the
//   set does nothing (toolkitBitmap.h).
// No exception leaves an export: the callers may be built without them.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/hostkernel/files.h"
#include "toolkit/hostkernel/readAhead.h"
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

// The whole state of the kernel's blocks and the names of its open handles;
// calls may come from several threads. Reads, writes and seeks never take
// this lock: they find their handle in the table below.
struct Ledger {
    std::mutex lock;
    std::map<const void*, BlockRecord> blocks;
    std::map<FltHandle, std::string> handles;
    uint32_t slotCount = 0; // slots of the table in use so far
    uint32_t nextSlot = 0;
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

struct PlatformFile {
    kfiles::OsFile file;
    int64_t readOnce(void* buffer, uint32_t count) { return kfiles::readOnce(file, buffer, count); }
    int64_t readAll(void* buffer, uint32_t count) { return kfiles::read(file, buffer, count); }
    int64_t write(const void* buffer, uint32_t count) { return kfiles::write(file, buffer, count); }
    int64_t seek(int64_t offset, int origin) { return kfiles::seek(file, offset, origin); }
};

// The read-ahead of every handle: HOSTKERNEL_READ_BUFFER bytes when set (0
// reads unbuffered), else 64 KiB.
uint32_t readAheadBytes() {
    static const uint32_t bytes = [] {
        const char* text = std::getenv("HOSTKERNEL_READ_BUFFER");
        if (!text || !*text) return uint32_t{64} << 10;
        const unsigned long value = std::strtoul(text, nullptr, 10);
        return value > (16ul << 20) ? uint32_t{16} << 20 : static_cast<uint32_t>(value);
    }();
    return bytes;
}

// A lock for one handle's calls: uncontended unless a host shares a handle
// between threads, so one exchange takes it.
class SlotLock {
public:
    void lock() {
        while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { busy_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> busy_{false};
};

// One open handle. A handle is its slot's index in the low 16 bits and the
// slot's use count (1 to 32767) above them, so a stale handle rarely names
// the slot's next file. Slots are never freed: a call with a stale handle
// finds another number in its slot, never released memory.
struct Slot {
    SlotLock lock; // this handle's own calls
    std::atomic<FltHandle> handle{0}; // 0 when free; changed under lock
    uint32_t uses = 0;
    std::optional<ReadAhead<PlatformFile>> file;
};

constexpr uint32_t kPageBits = 8;
constexpr uint32_t kPageSlots = 1u << kPageBits;
constexpr uint32_t kMaxSlots = 1u << 16;
struct SlotPage {
    Slot slots[kPageSlots];
};
std::atomic<SlotPage*> gPages[kMaxSlots / kPageSlots]; // filled under the ledger lock, never emptied

Slot* slotAt(uint32_t index) {
    SlotPage* page = gPages[index >> kPageBits].load(std::memory_order_acquire);
    return page ? &page->slots[index & (kPageSlots - 1)] : nullptr;
}

Slot* slotOf(FltHandle handle) { return handle > 0 ? slotAt(static_cast<uint32_t>(handle) & (kMaxSlots - 1)) : nullptr; }

// A free slot taken for the file, after the last one taken so that slots
// are not reused soon; FLT_NO_HANDLE when all 65536 are open. The ledger's
// entry is made before the slot is filled, so a failure leaves no half-open
// handle behind.
FltHandle enter(kfiles::OsFile file, const char16_t* name) {
    std::string text;
    (void)utf16ToUtf8(name, &text);
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    Slot* slot = nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; i < l.slotCount && !slot; ++i) {
        index = (l.nextSlot + i) % l.slotCount;
        Slot* s = slotAt(index);
        if (s && s->handle.load(std::memory_order_acquire) == 0) slot = s;
    }
    if (!slot) {
        if (l.slotCount == kMaxSlots) return FLT_NO_HANDLE;
        auto* page = new (std::nothrow) SlotPage;
        if (!page) return FLT_NO_HANDLE;
        gPages[l.slotCount >> kPageBits].store(page, std::memory_order_release);
        index = l.slotCount;
        l.slotCount += kPageSlots;
        slot = &page->slots[0];
    }
    const uint32_t uses = slot->uses % 32767 + 1;
    const FltHandle handle = static_cast<FltHandle>(uses << 16 | index);
    l.handles.emplace(handle, std::move(text));
    l.nextSlot = (index + 1) % l.slotCount;
    std::lock_guard<SlotLock> slotGuard(slot->lock);
    slot->uses = uses;
    slot->file.emplace(PlatformFile{file}, readAheadBytes());
    slot->handle.store(handle, std::memory_order_release);
    return handle;
}

// Runs op on the handle's file under its own lock; -1 for a handle that is
// not open.
template <class Op>
int64_t withFile(FltHandle handle, Op op) {
    Slot* slot = slotOf(handle);
    if (!slot) return -1;
    std::lock_guard<SlotLock> guard(slot->lock);
    if (slot->handle.load(std::memory_order_relaxed) != handle) return -1;
    return op(*slot->file);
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
    const int32_t mode = access & kAccessModeMask;
    kfiles::OsFile file = kfiles::kNoFile;
    if (mode == 0)
        file = kfiles::openRead(fileName);
    else if (mode == 1 || mode == 2)
        file = kfiles::openWrite(fileName, mode == 2, (access & kAccessCreate) != 0);
    if (file == kfiles::kNoFile) return FLT_NO_HANDLE;
    const FltHandle handle = noThrow(FLT_NO_HANDLE, [&] { return enter(file, fileName); });
    if (handle == FLT_NO_HANDLE) kfiles::close(file); // no handle for it: nobody could close it
    return handle;
}

void FLT_CALL hostClose(FltHandle handle) {
    Slot* slot = slotOf(handle);
    if (!slot) return;
    kfiles::OsFile file = kfiles::kNoFile;
    {
        std::lock_guard<SlotLock> guard(slot->lock);
        if (slot->handle.load(std::memory_order_relaxed) != handle) return;
        file = slot->file->os().file;
        slot->file.reset();
        slot->handle.store(0, std::memory_order_release);
    }
    kfiles::close(file);
    noThrow(false, [&] {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        l.handles.erase(handle);
        return true;
    });
}

int32_t FLT_CALL hostRead(FltHandle handle, void* buffer, uint32_t count) {
    if (!buffer && count) return -1;
    return countResult(withFile(handle, [&](ReadAhead<PlatformFile>& f) -> int64_t {
        return count ? f.read(buffer, cappedCount(count)) : 0;
    }));
}

int32_t FLT_CALL hostWrite(FltHandle handle, const void* buffer, uint32_t count) {
    if (!buffer && count) return -1;
    return countResult(withFile(handle, [&](ReadAhead<PlatformFile>& f) -> int64_t {
        return count ? f.write(buffer, cappedCount(count)) : 0;
    }));
}

int32_t FLT_CALL hostSeek(FltHandle handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    if (origin != SEEK_FROM_START && origin != SEEK_FROM_CURRENT) return -1;
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) | offsetLow;
    int64_t offset = 0;
    std::memcpy(&offset, &bits, sizeof offset); // two's complement, without an overflowing conversion
    const int64_t position =
        withFile(handle, [&](ReadAhead<PlatformFile>& f) { return f.seek(offset, origin); });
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
            report += "handle " + std::to_string(entry.first) + " (" + entry.second + ") not closed\n";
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

int32_t kernelBlockBytes(const void* address, uint32_t* bytes) {
    if (!address || !bytes) return 0;
    return noThrow(0, [&] {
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
    });
}

} // extern "C"
