// A fault-injecting, in-memory toolkit kernel for unit tests and fuzzing.
//
// It defines the kernel's eleven operations over files held in memory, logs
// every call with its arguments, keeps a ledger of allocations (tag, line,
// size, freed) and of open handles, and can fail the Nth call of any
// operation. Blocks come from malloc, exactly as large as asked, so the
// sanitizers see every out-of-bounds access of the filter, and arrive
// filled with kFreshByte: nothing may count on a cleared block.
#ifndef PNM_TEST_KERNEL_H
#define PNM_TEST_KERNEL_H

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace tk {

enum class Op { Fill, Copy, Alloc, Free, Open, Close, Read, Write, Seek, GetPalette, SetPalette, Count };
const char* opName(Op op);

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFreshByte = 0xBE;

// A pointer as the call log records it, zero-extended on every target, so
// that tests compare pointers with logged arguments and results one way.
inline int64_t addressOf(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// One kernel call. args holds the integer arguments in their order
// (pointers as addresses); result what the kernel returned.
struct Call {
    Op op;
    std::vector<int64_t> args;
    int64_t result;
    std::u16string tag; // Alloc/Free: the source-file tag; Open: the name
};

struct Block {
    uint8_t* data;
    uint32_t size;
    int32_t allocLine;
    std::u16string allocTag;
    int freeCount = 0;
    int32_t freeLine = 0;
    std::u16string freeTag;
};

struct OpenFile {
    std::u16string name; // empty for a handle made with openMemory
    int64_t position = 0;
    bool writable = false;
    bool open = true;
    bool hostOwned = false;      // made with openMemory: the filter must not close it
    bool closedByFilter = false;
    bool closedTwice = false;
    FltHandle handle = 0;
};

// Fails one call of an operation: the nth (1-based) call of op returns
// `result` (Alloc: null; Open: -1; Read/Write: `result` as the count, which
// may be a short positive count; Seek: `result`; GetPalette: `result`).
struct Fault {
    Op op;
    int nth;
    int64_t result;
};

class TestKernel {
public:
    TestKernel();
    ~TestKernel();

    // Files. A name maps to bytes; opening for writing empties the file.
    void addFile(const std::u16string& name, Bytes bytes);
    bool hasFile(const std::u16string& name) const;
    const Bytes& file(const std::u16string& name) const;
    // A handle on an in-memory file without a name, as the host passes to
    // fltInfo; it counts as open until closeHandle or the host closes it.
    FltHandle openMemory(Bytes bytes, int64_t position = 0);
    void closeHandle(FltHandle handle);
    const Bytes& handleBytes(FltHandle handle) const;
    int64_t position(FltHandle handle) const;

    // Faults and service shape.
    void fail(Op op, int nth, int64_t result);
    void readChunk(uint32_t maxBytes) { readChunk_ = maxBytes; } // serve reads in chunks
    void allocLimit(uint32_t maxBytes) { allocLimit_ = maxBytes; } // larger requests get null
    void disableFaults() { faults_.clear(); }

    // Palettes of bitmaps (keyed by the descriptor's address).
    void setBitmapPalette(const BitmapDescriptor* bitmap, std::vector<PaletteEntry> entries);
    const std::vector<PaletteEntry>* bitmapPalette(const BitmapDescriptor* bitmap) const;

    // What happened.
    const std::vector<Call>& log() const { return log_; }
    std::vector<Call> calls(Op op) const;
    int count(Op op) const { return counts_[static_cast<int>(op)]; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // Empty when every block was freed exactly once and every handle closed;
    // otherwise one line per problem.
    std::string problems() const;
    void clearLog() { log_.clear(); }

    // The kernel's operations, called through the C entry points.
    void fill(void* d, int32_t b, uint32_t n);
    void copy(void* d, const void* s, uint32_t n);
    void* alloc(int32_t kind, uint32_t n, int32_t line, const char16_t* tag);
    void release(void* p, int32_t line, const char16_t* tag);
    FltHandle open(const char16_t* name, int32_t access, int32_t permission);
    void close(FltHandle h);
    int32_t read(FltHandle h, void* buffer, uint32_t n);
    int32_t write(FltHandle h, const void* buffer, uint32_t n);
    int32_t seek(FltHandle h, uint32_t low, int32_t high, int32_t origin);
    int32_t getPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries);
    void setPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count);

private:
    bool faulted(Op op, int64_t* result);
    void record(Op op, std::vector<int64_t> args, int64_t result, std::u16string tag = {});
    OpenFile* handle(FltHandle h);
    Bytes& bytesOf(const OpenFile& f);

    std::map<std::u16string, Bytes> files_;
    std::map<FltHandle, Bytes> anonymous_;
    std::map<FltHandle, OpenFile> handles_;
    FltHandle nextHandle_ = 3;
    std::vector<Block> blocks_;
    std::vector<Call> log_;
    int counts_[static_cast<int>(Op::Count)] = {};
    std::vector<Fault> faults_;
    uint32_t readChunk_ = 0;
    uint32_t allocLimit_ = 256u << 20;
    std::map<const BitmapDescriptor*, std::vector<PaletteEntry>> palettes_;
};

// The kernel that the C entry points serve; tests install one per case.
TestKernel& current();
void install(TestKernel* kernel);

// Installs a fresh kernel for its lifetime.
class Scope {
public:
    Scope() { install(&kernel); }
    ~Scope() { install(nullptr); }
    TestKernel kernel;
};

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Bytes written as hexadecimal numbers separated by blanks: "ff 00 3a".
inline Bytes hex(const char* text) {
    Bytes out;
    std::istringstream in(text);
    unsigned v = 0;
    while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
    return out;
}

} // namespace tk

#endif // PNM_TEST_KERNEL_H
