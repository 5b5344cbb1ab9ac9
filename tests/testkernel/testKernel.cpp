/*
 * Stands in for the toolkit's kernel in memory: the C entry points at the end forward to whichever
 * TestKernel is installed, so one must be installed before code under test makes a kernel call.
 * Every operation first goes through faulted, which advances that operation's call counter and
 * looks for a planned failure, then works on the maps of files, handles and palettes or on the
 * block ledger, and leaves an entry in the log. Closed handles and freed blocks stay in their
 * tables, which is how problems can report leaks and double releases once the code under test has
 * finished.
 */
#include "tests/testkernel/testKernel.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "toolkit/utf16ToUtf8.h"

namespace tk {

namespace {
TestKernel* g_current = nullptr;
// Indexed by the numeric value of Op, so the order must match the enumeration. Op::Count has no
// name here and must not be passed to opName.
constexpr const char* kOpNames[] = {"hostFill", "hostCopy",  "hostAlloc", "hostFree",       "hostOpen",      "hostClose",
                                    "hostRead", "hostWrite", "hostSeek",  "hostGetPalette", "hostSetPalette"};
} // namespace

const char* opName(Op op) { return kOpNames[static_cast<int>(op)]; }

TestKernel& current() {
    // Without an installed kernel there is no object to serve the call, so the process stops here
    // rather than going on through a null pointer.
    if (!g_current) std::abort();
    return *g_current;
}
// The pointer is borrowed, not owned, and the previous one is not remembered: after
// install(nullptr), current aborts until another kernel is installed.
void install(TestKernel* kernel) { g_current = kernel; }

TestKernel::TestKernel() = default;
TestKernel::~TestKernel() {
    // Blocks with a non-zero count were already given back by release, or are its entries for a
    // null pointer, so only those still live are freed here.
    for (Block& b : blocks_)
        if (b.freeCount == 0) std::free(b.data);
}

void TestKernel::addFile(const std::u16string& name, Bytes bytes) { files_[name] = std::move(bytes); }
bool TestKernel::hasFile(const std::u16string& name) const { return files_.count(name) != 0; }
const Bytes& TestKernel::file(const std::u16string& name) const { return files_.at(name); }

// The bytes are keyed by handle instead of by name, and hostOwned is what sends bytesOf and
// handleBytes to that map.
FltHandle TestKernel::openMemory(Bytes bytes, int64_t position) {
    const FltHandle h = nextHandle_++;
    anonymous_[h] = std::move(bytes);
    OpenFile f;
    f.position = position;
    f.hostOwned = true;
    f.handle = h;
    handles_[h] = f;
    return h;
}
// The host's own close: it sets neither closedByFilter nor closedTwice and makes no log entry. An
// unknown handle throws from at.
void TestKernel::closeHandle(FltHandle h) { handles_.at(h).open = false; }
const Bytes& TestKernel::handleBytes(FltHandle h) const {
    const OpenFile& f = handles_.at(h);
    return f.hostOwned ? anonymous_.at(h) : files_.at(f.name);
}
int64_t TestKernel::position(FltHandle h) const { return handles_.at(h).position; }

void TestKernel::fail(Op op, int nth, int64_t result) { faults_.push_back({op, nth, result}); }

void TestKernel::setBitmapPalette(const BitmapDescriptor* bitmap, std::vector<PaletteEntry> entries) {
    palettes_[bitmap] = std::move(entries);
}
const std::vector<PaletteEntry>* TestKernel::bitmapPalette(const BitmapDescriptor* bitmap) const {
    auto it = palettes_.find(bitmap);
    return it == palettes_.end() ? nullptr : &it->second;
}

std::vector<Call> TestKernel::calls(Op op) const {
    std::vector<Call> out;
    for (const Call& c : log_)
        if (c.op == op) out.push_back(c);
    return out;
}

std::string TestKernel::problems() const {
    std::ostringstream out;
    // A block still in use counts as freed 0 times, so this is meaningful only after the code
    // under test has released everything. A host-owned handle left open is not reported.
    for (const Block& b : blocks_) {
        if (b.freeCount != 1)
            out << "block of " << b.size << " bytes from " << utf16ToUtf8(b.allocTag) << ":" << b.allocLine << " freed "
                << b.freeCount << " times\n";
    }
    for (const auto& [h, f] : handles_) {
        if (!f.hostOwned && f.open) out << "handle " << h << " (" << utf16ToUtf8(f.name) << ") left open\n";
        if (f.hostOwned && f.closedByFilter) out << "host handle " << h << " closed by the filter\n";
        if (f.closedTwice) out << "handle " << h << " closed twice\n";
    }
    return out.str();
}

// Has a side effect on every call: the counter rises whether or not a fault matches, so each
// operation must call this exactly once. After fail(Op::Read, 2, 5) the first read is normal and
// the second gets 5. *result is written only on a match, and when two faults name the same call
// the one added first wins.
bool TestKernel::faulted(Op op, int64_t* result) {
    const int n = ++counts_[static_cast<int>(op)];
    for (const Fault& f : faults_)
        if (f.op == op && f.nth == n) {
            *result = f.result;
            return true;
        }
    return false;
}

void TestKernel::record(Op op, std::vector<int64_t> args, int64_t result, std::u16string tag) {
    log_.push_back({op, std::move(args), result, std::move(tag)});
}

// Gives null for an unknown handle and for a closed one, so read, write and seek treat both alike.
OpenFile* TestKernel::handle(FltHandle h) {
    auto it = handles_.find(h);
    return it == handles_.end() || !it->second.open ? nullptr : &it->second;
}
Bytes& TestKernel::bytesOf(const OpenFile& f) { return f.hostOwned ? anonymous_.at(f.handle) : files_.at(f.name); }

void TestKernel::fill(void* d, int32_t b, uint32_t n) {
    int64_t ignored;
    faulted(Op::Fill, &ignored);
    if (n) std::memset(d, b, n);
    record(Op::Fill, {addressOf(d), b, n}, 0);
}

void TestKernel::copy(void* d, const void* s, uint32_t n) {
    int64_t ignored;
    faulted(Op::Copy, &ignored);
    if (n) std::memcpy(d, s, n);
    record(Op::Copy, {addressOf(d), addressOf(s), n}, 0);
}

void* TestKernel::alloc(int32_t kind, uint32_t n, int32_t line, const char16_t* tag) {
    int64_t forced;
    void* p = nullptr;
    // faulted comes first in the condition so that an oversized request is counted too. A request
    // for 0 bytes still gets a real one-byte block, so null always means failure, while the ledger
    // keeps the size as 0.
    if (!faulted(Op::Alloc, &forced) && n <= allocLimit_) p = std::malloc(n ? n : 1);
    if (p) std::memset(p, kFreshByte, n);
    std::u16string t = tag ? std::u16string(tag) : u"";
    if (p) {
        Block b;
        b.data = static_cast<uint8_t*>(p);
        b.size = n;
        b.allocLine = line;
        b.allocTag = t;
        blocks_.push_back(b);
    }
    record(Op::Alloc, {kind, n, line}, addressOf(p), t);
    return p;
}

void TestKernel::release(void* p, int32_t line, const char16_t* tag) {
    int64_t ignored;
    faulted(Op::Free, &ignored);
    std::u16string t = tag ? std::u16string(tag) : u"";
    record(Op::Free, {addressOf(p), line}, 0, t);
    // malloc may hand out an address again after it was freed, so several entries can share p;
    // freeCount == 0 picks the live one.
    for (Block& b : blocks_)
        if (b.data == p && b.freeCount == 0) {
            b.freeCount = 1;
            b.freeLine = line;
            b.freeTag = t;
            std::free(p);
            return;
        }
    // A block never allocated, or freed before: counted against the block
    // with that address when there is one.
    for (Block& b : blocks_)
        if (b.data == p) ++b.freeCount;
    // Releasing null is recorded as an entry with a count of 2, which makes problems report it
    // although no block has that address.
    if (p == nullptr) {
        Block bogus{nullptr, 0, line, t, 2, line, t};
        blocks_.push_back(bogus);
    }
}

FltHandle TestKernel::open(const char16_t* name, int32_t access, int32_t permission) {
    int64_t forced;
    const std::u16string n = name ? std::u16string(name) : u"";
    FltHandle h = FLT_NO_HANDLE;
    const bool writing = access == OPEN_WRITE_ACCESS;
    // A failed open leaves the file's contents alone, since clearing happens only inside this
    // branch. Reading needs an existing name; writing creates it.
    if (!faulted(Op::Open, &forced) && name && (writing || files_.count(n))) {
        if (writing) files_[n].clear(); // this kernel empties a file opened for writing
        // Handle numbers are never reused, so a late second close cannot be mistaken for the close
        // of a newer file.
        h = nextHandle_++;
        OpenFile f;
        f.name = n;
        f.writable = writing;
        f.handle = h;
        handles_[h] = f;
    }
    record(Op::Open, {access, permission}, h, n);
    return h;
}

void TestKernel::close(FltHandle h) {
    int64_t ignored;
    faulted(Op::Close, &ignored);
    record(Op::Close, {h}, 0);
    auto it = handles_.find(h);
    if (it == handles_.end()) return;
    if (it->second.hostOwned) it->second.closedByFilter = true;
    if (!it->second.open) it->second.closedTwice = true;
    it->second.open = false;
}

int32_t TestKernel::read(FltHandle h, void* buffer, uint32_t n) {
    int64_t forced = 0;
    const bool fault = faulted(Op::Read, &forced);
    OpenFile* f = handle(h);
    int32_t got = -1;
    if (f) {
        const Bytes& bytes = bytesOf(*f);
        int64_t avail = static_cast<int64_t>(bytes.size()) - f->position;
        // A seek may have put the position past the end; nothing is available there, and the read
        // returns 0.
        if (avail < 0) avail = 0;
        int64_t want = n;
        if (readChunk_ && want > readChunk_) want = readChunk_;
        if (want > avail) want = avail;
        // A positive fault shortens the read but cannot lengthen it: with 40 bytes to serve, 10
        // gives 10 and 60 gives 40. Zero or a negative value moves no bytes and becomes the return
        // value below.
        if (fault) want = forced > 0 && forced < want ? forced : (forced > 0 ? want : 0);
        if (want > 0) std::memcpy(buffer, bytes.data() + f->position, static_cast<size_t>(want));
        f->position += want;
        got = fault && forced <= 0 ? static_cast<int32_t>(forced) : static_cast<int32_t>(want);
    }
    record(Op::Read, {h, addressOf(buffer), n}, got);
    return got;
}

int32_t TestKernel::write(FltHandle h, const void* buffer, uint32_t n) {
    int64_t forced = 0;
    const bool fault = faulted(Op::Write, &forced);
    OpenFile* f = handle(h);
    int32_t put = -1;
    if (f) {
        int64_t count = n;
        // With n = 10, a fault of 3 writes 3 bytes and returns 3, while -1 writes nothing and
        // returns -1.
        if (fault) count = forced < 0 ? 0 : (forced < count ? forced : count);
        Bytes& bytes = bytesOf(*f);
        if (count > 0) {
            const size_t end = static_cast<size_t>(f->position + count);
            // Writing past the end fills the gap with zeros: 2 bytes at position 10 of a 4-byte
            // file make it 12 bytes long, with bytes 4 to 9 zero.
            if (bytes.size() < end) bytes.resize(end);
            std::memcpy(bytes.data() + f->position, buffer, static_cast<size_t>(count));
            f->position += count;
        }
        put = fault && forced < 0 ? static_cast<int32_t>(forced) : static_cast<int32_t>(count);
    }
    record(Op::Write, {h, addressOf(buffer), n}, put);
    return put;
}

int32_t TestKernel::seek(FltHandle h, uint32_t low, int32_t high, int32_t origin) {
    int64_t forced = 0;
    const bool fault = faulted(Op::Seek, &forced);
    // The two halves form one signed 64-bit offset: low 0xFFFFFFFC with high -1 is -4, which from
    // position 10 with SEEK_FROM_CURRENT leads to 6.
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    OpenFile* f = handle(h);
    int32_t result = -1;
    // A planned failure returns its value without moving the position, even when that value is not
    // negative.
    if (fault) {
        result = static_cast<int32_t>(forced);
    } else if (f && (origin == SEEK_FROM_START || origin == SEEK_FROM_CURRENT)) {
        const int64_t base = origin == SEEK_FROM_START ? 0 : f->position;
        const int64_t target = base + offset;
        // A target before the start leaves the position unchanged and returns -1; one past the end
        // is accepted. The returned value is narrowed to 32 bits, while the stored position keeps
        // all 64.
        if (target >= 0) {
            f->position = target;
            result = static_cast<int32_t>(target);
        }
    }
    record(Op::Seek, {h, offset, origin}, result);
    return result;
}

int32_t TestKernel::getPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
    int64_t forced = 0;
    const bool fault = faulted(Op::GetPalette, &forced);
    int32_t result = 0;
    auto it = palettes_.find(bitmap);
    if (fault) {
        result = static_cast<int32_t>(forced);
    } else if (it != palettes_.end() && first == 0 && count >= 0 &&
               static_cast<size_t>(count) <= it->second.size()) {
        // Reached only when the whole request can be met from entry 0; asking for more entries
        // than are held returns 0 and leaves the caller's buffer untouched.
        if (count > 0) std::memcpy(entries, it->second.data(), static_cast<size_t>(count) * sizeof(PaletteEntry));
        result = 1;
    }
    record(Op::GetPalette, {addressOf(bitmap), first, count, addressOf(entries)}, result);
    return result;
}

void TestKernel::setPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    int64_t ignored;
    faulted(Op::SetPalette, &ignored);
    record(Op::SetPalette, {addressOf(bitmap), addressOf(entries), count}, 0);
    std::vector<PaletteEntry> copy;
    if (count > 0) copy.assign(entries, entries + count);
    // A count of zero or less stores an empty palette instead of removing the entry, so
    // bitmapPalette then returns an empty list, not null.
    palettes_[bitmap] = std::move(copy);
}

} // namespace tk

extern "C" {
// These wrappers hold no state and look up the current kernel on each call, so installing another
// one takes effect at once.
void FLT_CALL hostFill(void* d, int32_t b, uint32_t n) { tk::current().fill(d, b, n); }
void FLT_CALL hostCopy(void* d, const void* s, uint32_t n) { tk::current().copy(d, s, n); }
void* FLT_CALL hostAlloc(int32_t kind, uint32_t n, int32_t line, const char16_t* tag) {
    return tk::current().alloc(kind, n, line, tag);
}
void FLT_CALL hostFree(void* p, int32_t line, const char16_t* tag) { tk::current().release(p, line, tag); }
FltHandle FLT_CALL hostOpen(const char16_t* name, int32_t access, int32_t permission) {
    return tk::current().open(name, access, permission);
}
void FLT_CALL hostClose(FltHandle h) { tk::current().close(h); }
int32_t FLT_CALL hostRead(FltHandle h, void* buffer, uint32_t n) { return tk::current().read(h, buffer, n); }
int32_t FLT_CALL hostWrite(FltHandle h, const void* buffer, uint32_t n) { return tk::current().write(h, buffer, n); }
int32_t FLT_CALL hostSeek(FltHandle h, uint32_t low, int32_t high, int32_t origin) {
    return tk::current().seek(h, low, high, origin);
}
int32_t FLT_CALL hostGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
    return tk::current().getPalette(bitmap, first, count, entries);
}
void FLT_CALL hostSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    tk::current().setPalette(bitmap, entries, count);
}
}
