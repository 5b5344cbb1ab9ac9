// The rules the filter relies on, checked call by call on the kernel alone.
// Test files are written and read back with Win32, never through the kernel.
#include <stdio.h>
#include <string.h>

#include "kernelcheck.h"
#include "toolkitBitmap.h"

// Larger than three 64 KiB steps (196608), so tests can pass several buffer boundaries before the
// end. The seek table in seeks holds 199990 and 200000 as literals, so a change here must be
// carried over to those rows.
#define BIG_FILE_BYTES 200000u
// Formats into the `reason` and `capacity` of the enclosing function, so it works only where both
// names are in scope. The comma drops the length _snprintf returns and yields the buffer, which
// lets a check write `return FAIL(...)`. A rule result is null for a pass and the text of the
// reason otherwise, and the text lives in the caller's buffer.
#define FAIL(...) (_snprintf(reason, capacity, __VA_ARGS__), (RuleResult)reason)

// Handed with the block's number to both alloc and release. The list of characters initializes
// FltChar16 elements directly, where a wide string literal would need the element type to match
// wchar_t.
const FltChar16 kTag[] = {'k', 'e', 'r', 'n', 'e', 'l', 'c', 'h', 'e', 'c', 'k', 0};

// The byte at each offset of a test file: it changes with every offset and
// with every 256- and 65536-byte step, so that a read from a wrong position
// shows.
uint8_t patternByte(uint32_t offset) {
    // Without the second and third terms the low byte would repeat every 256 bytes. Offset 0 gives
    // 0, offset 256 gives 31 and offset 65536 gives 7: there the 31 term only adds 0x1F00, which
    // the cast drops, so the last term alone tells positions 64 KiB apart.
    return (uint8_t)(offset ^ (offset >> 8) * 31u ^ (offset >> 16) * 7u);
}

// A file of the private folder with `bytes` pattern bytes, those from
// offset `base` on; 0 when it cannot be written.
int writeTestFileFrom(const CheckPlace* place, const wchar_t* name, uint32_t bytes, uint32_t base, wchar_t* path) {
    // One buffer shared by all calls, so test files must be written from one thread at a time;
    // threads writes its file before it starts any thread.
    static uint8_t chunk[4096];
    uint32_t done = 0;
    DWORD moved;
    HANDLE file;
    placePath(place, name, path);
    // Share mode 0 keeps others out while the file is written, and also makes this fail if a
    // handle to the same file is still open. CREATE_ALWAYS empties a file left by an earlier run.
    file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    while (done < bytes) {
        uint32_t i, n = bytes - done < sizeof chunk ? bytes - done : (uint32_t)sizeof chunk;
        for (i = 0; i < n; ++i) chunk[i] = patternByte(base + done + i);
        // A short write counts as a failure too. Leaving the loop with `done` below `bytes` is
        // what turns into the 0 returned after the handle is closed.
        if (!WriteFile(file, chunk, n, &moved, NULL) || moved != n) break;
        done += n;
    }
    CloseHandle(file);
    // For a size of 0 the loop never runs and this is true, so an empty file counts as written;
    // endOfFile relies on that.
    return done == bytes;
}

int writeTestFile(const CheckPlace* place, const wchar_t* name, uint32_t bytes, wchar_t* path) {
    return writeTestFileFrom(place, name, bytes, 0, path);
}

// A cast is enough because wchar_t on Windows is already a 16-bit UTF-16 unit; the kernel gets the
// very same characters Win32 got.
static const FltChar16* name16(const wchar_t* path) { return (const FltChar16*)path; }

// The caller owns the handle and must close it through the same kernel. A failed open gives
// FLT_NO_HANDLE, which callers test for before any read or seek.
FltHandle openRead(const Kernel* k, const wchar_t* path) {
    return k->open(name16(path), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
}

// The kernel takes the offset as an unsigned low half and a signed high half. Going through
// uint64_t keeps the shift well defined for negative offsets: -1 would become low 0xFFFFFFFF and
// high -1, while 70000 becomes low 70000 and high 0.
int32_t seekTo(const Kernel* k, FltHandle handle, int64_t offset, int32_t origin) {
    const uint64_t bits = (uint64_t)offset;
    return k->seek(handle, (uint32_t)bits, (int32_t)(uint32_t)(bits >> 32), origin);
}

// Reads `count` bytes expected to be the pattern from `offset` on, of which
// the file holds `left`; null when they are, else the reason.
RuleResult readExpect(const Kernel* k, FltHandle handle, uint32_t offset, uint32_t count, uint32_t left,
                      char* reason, size_t capacity) {
    // Static to keep 140000 bytes off the stack, and therefore shared: a call from a second thread
    // must ask for at most 4096 bytes so that it uses `small`. The size also caps what a test may
    // ask for; the largest request in this file is 131073.
    static uint8_t large[140000]; // the main thread's reads past 4 KiB
    uint8_t small[4096];
    uint8_t* buffer = count <= sizeof small ? small : large;
    // The bytes that must arrive. In endOfFile a read of 700 at offset 700 with 300 left gives
    // 300; past the end it is 0.
    const uint32_t want = count < left ? count : left;
    uint32_t done = 0, i;
    if (count > sizeof large) return FAIL("internal: read of %u bytes", (unsigned)count);
    // A filler, so that bytes the kernel counts as read but never stored do not pass as data left
    // from an earlier call. It comes after the size test because it writes `count` bytes.
    memset(buffer, 0xEE, count);
    // As the filter reads: fewer bytes than asked are taken, and the rest
    // asked for again; a result below 1 is the end of the file.
    do {
        // The request is for the rest of `count`, not of `want`, so a read near the end really
        // does reach past it. The body runs once even when `want` is 0, which is how a read after
        // the end gets tested: any positive result then exceeds `want`.
        const int32_t got = k->read(handle, buffer + done, count - done);
        // The test for got > 0 comes before the cast, since a negative result turned unsigned
        // would look like a huge count instead of the end of the file.
        if (got > (int32_t)(count - done) || (got > 0 && done + (uint32_t)got > want))
            return FAIL("a read of %u bytes at offset %u returned %d, past %s", (unsigned)(count - done),
                        (unsigned)(offset + done), (int)got, done + (uint32_t)got > want ? "the end of the file" : "its count");
        // A result of 0 and a negative one are treated alike. Either is right only once all wanted
        // bytes have come; before that the kernel has ended the file too early.
        if (got < 1) {
            if (done < want)
                return FAIL("a read of %u bytes at offset %u returned %d with %u bytes left in the file",
                            (unsigned)(count - done), (unsigned)(offset + done), (int)got, (unsigned)(left - done));
            break;
        }
        done += (uint32_t)got;
    } while (done < want);
    // Only the first `want` bytes are compared; what lies behind them in the buffer is not looked
    // at. On success the handle has advanced by `want`, and callers work out their next offset
    // from that.
    for (i = 0; i < want; ++i)
        if (buffer[i] != patternByte(offset + i))
            return FAIL("a read of %u bytes at offset %u gave a wrong byte at offset %u", (unsigned)count,
                        (unsigned)offset, (unsigned)(offset + i));
    return NULL;
}

static uint64_t fileBytes(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // All bits set stands for a size that could not be read. It equals no size the tests expect,
    // so a missing file fails the same comparison as a wrong size and needs no case of its own.
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return (uint64_t)-1;
    return (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// The file is made by Win32 under its UTF-16 name, so a kernel that narrows names to a code page
// looks for another name and fails. The surrogate pair 0xD83D 0xDE00 is the single character
// U+1F600 and must stay two units.
static RuleResult openForReading(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    // A name outside ASCII: u-umlaut, the euro sign and a surrogate pair.
    static const wchar_t kWide[] = {'o', 'p', 'e', 'n', '-', 0xFC, 0x20AC, 0xD83D, 0xDE00, '.', 'b', 'i', 'n', 0};
    wchar_t path[MAX_PATH];
    FltHandle handle;
    RuleResult result;
    if (!writeTestFile(place, kWide, 10, path)) return FAIL("the checker cannot write its test file");
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE) return FAIL("an existing file with a name outside ASCII did not open");
    result = readExpect(k, handle, 0, 10, 10, reason, capacity);
    k->close(handle);
    if (result) return result;
    // Nothing deletes this file first, so the check holds only while no test creates a file of
    // this name in the folder.
    placePath(place, L"missing.bin", path);
    handle = openRead(k, path);
    if (handle != FLT_NO_HANDLE) {
        k->close(handle);
        // The wrongly opened handle is closed before the failure is reported.
        return FAIL("a missing file opened for reading (handle %d, not -1)", (int)handle);
    }
    return NULL;
}

static RuleResult openForWriting(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH];
    FltHandle handle;
    placePath(place, L"created.bin", path);
    // Removes what an earlier run may have left, otherwise the open would not have to create
    // anything. The result is ignored because the file is usually absent.
    DeleteFileW(path);
    handle = k->open(name16(path), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    if (handle == FLT_NO_HANDLE) return FAIL("a missing file did not open for writing (it must be created)");
    k->close(handle);
    // A file that was not created gives all bits set here and an empty one gives 0, so this one
    // comparison tells whether the open made the file and left it empty.
    if (fileBytes(path) != 0) return FAIL("a write open did not create the missing file");
    if (!writeTestFile(place, L"emptied.bin", 5000, path)) return FAIL("the checker cannot write its test file");
    handle = k->open(name16(path), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    if (handle == FLT_NO_HANDLE) return FAIL("an existing file did not open for writing");
    k->close(handle);
    if (fileBytes(path) != 0)
        return FAIL("a write open left an existing file of 5000 bytes at %llu bytes (it must empty it)",
                    (unsigned long long)fileBytes(path));
    return NULL;
}

static RuleResult readSizes(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const uint32_t kBig[] = {4095, 4096, 4097, 65535, 65536, 65537, 131071, 131072, 131073};
    wchar_t path[MAX_PATH];
    uint32_t size, offset = 0;
    size_t i;
    FltHandle handle;
    RuleResult result = NULL;
    if (!writeTestFile(place, L"big.bin", BIG_FILE_BYTES, path)) return FAIL("the checker cannot write its test file");
    // Every size from 1 to 300 bytes one after another, then each large size
    // from the start of a fresh handle.
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE) return FAIL("the test file did not open");
    // The offset must grow by the old size before the size is raised. The read of n bytes starts
    // at n(n-1)/2, so the last one, 300 bytes, starts at 44850 and ends at 45150, far from the end
    // of the file.
    for (size = 1; size <= 300 && !result; offset += size, ++size)
        result = readExpect(k, handle, offset, size, BIG_FILE_BYTES - offset, reason, capacity);
    k->close(handle);
    for (i = 0; i < sizeof kBig / sizeof kBig[0] && !result; ++i) {
        handle = openRead(k, path);
        if (handle == FLT_NO_HANDLE) return FAIL("the test file did not open");
        result = readExpect(k, handle, 0, kBig[i], BIG_FILE_BYTES, reason, capacity);
        // A second read on the same handle shows that the first moved the position by exactly its
        // size: after 65537 bytes the next 1000 must begin at offset 65537. A kernel that rounds
        // to its buffer size gives right bytes first and wrong ones here.
        if (!result) result = readExpect(k, handle, kBig[i], 1000, BIG_FILE_BYTES - kBig[i], reason, capacity);
        k->close(handle);
    }
    return result;
}

static RuleResult endOfFile(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH];
    FltHandle handle;
    RuleResult result;
    uint8_t byte;
    int32_t got;
    if (!writeTestFile(place, L"eof.bin", 1000, path)) return FAIL("the checker cannot write its test file");
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE) return FAIL("the test file did not open");
    // The four reads share one handle and depend on their order: 0 to 700, then 700 to 1000 across
    // the end, then two that start at the end. The last asks for a single byte, to see that the
    // end is still reported after it was met once.
    result = readExpect(k, handle, 0, 700, 1000, reason, capacity);
    if (!result) result = readExpect(k, handle, 700, 700, 300, reason, capacity); // short: 300
    if (!result) result = readExpect(k, handle, 1000, 700, 0, reason, capacity);  // 0 or less
    if (!result) result = readExpect(k, handle, 1000, 1, 0, reason, capacity);
    k->close(handle);
    if (result) return result;
    if (!writeTestFile(place, L"empty.bin", 0, path)) return FAIL("the checker cannot write its test file");
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE) return FAIL("an empty file did not open");
    // Read directly, since a file without bytes has no pattern to compare. `byte` is never looked
    // at; only the returned count matters, and 0 or any negative value passes.
    got = k->read(handle, &byte, 1);
    k->close(handle);
    return got > 0 ? FAIL("a read of an empty file returned %d", (int)got) : NULL;
}

// One seek and what the kernel must answer; then a read of 16 bytes there.
typedef struct SeekStep {
    int64_t offset;
    int32_t origin;
    int32_t position; // the new position the kernel returns
    // Taken from where the previous step left the handle, which includes the 16 bytes read after
    // its seek. It sets how far the handle has moved, and so what a kernel may have buffered, when
    // the seek comes.
    uint32_t readBefore; // bytes read before the seek
} SeekStep;

static RuleResult seeks(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    // The filter seeks from the start only.
    static const SeekStep kSteps[] = {
        {150, SEEK_FROM_START, 150, 100},     // forward inside what a read-ahead holds
        {46, SEEK_FROM_START, 46, 0},         // back before the last read
        {70000, SEEK_FROM_START, 70000, 0},   // far outside what was read
        {5026, SEEK_FROM_START, 5026, 5000},  // back over 64 KiB
        {5042, SEEK_FROM_START, 5042, 0},     // where it is
        {0, SEEK_FROM_START, 0, 3},
        {131075, SEEK_FROM_START, 131075, 0},
        {199990, SEEK_FROM_START, 199990, 0}, // 10 bytes before the end
        {200000, SEEK_FROM_START, 200000, 0}, // to the end: a read then gives nothing
    };
    wchar_t path[MAX_PATH];
    FltHandle handle;
    RuleResult result = NULL;
    // The position the handle should have, kept beside the kernel's own. For the fourth row it
    // goes from 70016 to 75016 by reading 5000 bytes, and the seek to 5026 then goes back 69990
    // bytes, more than 64 KiB.
    uint32_t position = 0;
    size_t i;
    if (!writeTestFile(place, L"seek.bin", BIG_FILE_BYTES, path)) return FAIL("the checker cannot write its test file");
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE) return FAIL("the test file did not open");
    for (i = 0; i < sizeof kSteps / sizeof kSteps[0] && !result; ++i) {
        const SeekStep* s = &kSteps[i];
        int32_t got;
        if (s->readBefore) {
            result = readExpect(k, handle, position, s->readBefore, BIG_FILE_BYTES - position, reason, capacity);
            if (result) break;
            position += s->readBefore;
        }
        got = seekTo(k, handle, s->offset, s->origin);
        if (got != s->position) {
            result = FAIL("a seek by %lld from the %s at %u returned %d, not %d", (long long)s->offset,
                          s->origin == SEEK_FROM_START ? "start" : "current position", (unsigned)position, (int)got,
                          (int)s->position);
            break;
        }
        position = (uint32_t)s->position;
        // The returned position alone does not show that the data moved with it, so 16 bytes are
        // compared at the new place. At 199990 only 10 of them are expected and at 200000 none.
        result = readExpect(k, handle, position, 16, position < BIG_FILE_BYTES ? BIG_FILE_BYTES - position : 0,
                            reason, capacity);
        // Where the read reaches the end, `position` stays at the seek's target. Rows that close
        // to the end therefore have to be followed by rows with readBefore 0, as they are now.
        position = position + 16 < BIG_FILE_BYTES ? position + 16 : position;
    }
    k->close(handle);
    return result;
}

static RuleResult writes(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const uint32_t kSizes[] = {1, 100, 65536, 70000, 3};
    // The writes add up to 135640 bytes, so 60 bytes are spare and a file that came out slightly
    // too long shows in the count read back. A new size in kSizes needs room here.
    static uint8_t bytes[135700];
    wchar_t path[MAX_PATH];
    uint32_t i, offset = 0;
    FltHandle handle;
    HANDLE file;
    DWORD got = 0;
    for (i = 0; i < sizeof bytes; ++i) bytes[i] = patternByte(i);
    placePath(place, L"written.bin", path);
    handle = k->open(name16(path), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    if (handle == FLT_NO_HANDLE) return FAIL("a file did not open for writing");
    // The first write of 1 byte puts all later ones at odd places: they start at 1, 101, 65637 and
    // 135637. The large ones thus cross 64 KiB boundaries in the middle.
    for (i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i) {
        const int32_t wrote = k->write(handle, bytes + offset, kSizes[i]);
        if (wrote != (int32_t)kSizes[i]) {
            k->close(handle);
            return FAIL("a write of %u bytes returned %d", (unsigned)kSizes[i], (int)wrote);
        }
        offset += kSizes[i];
    }
    k->close(handle);
    // Sharing only reading makes this open fail while any handle with write access exists, so it
    // also checks that the kernel's close really let go of the file.
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FAIL("the written file is gone after hostClose");
    // The same array held the data that was written, so it is cleared first; otherwise bytes that
    // never reached the file would still compare equal.
    memset(bytes, 0, sizeof bytes);
    ReadFile(file, bytes, sizeof bytes, &got, NULL);
    CloseHandle(file);
    // Both tests are needed: the count read stops at the array's size, while the size from the
    // directory also shows a much longer file. If ReadFile fails, the count is 0 and the first
    // test catches it.
    if (got != offset || fileBytes(path) != offset)
        return FAIL("after writes of %u bytes the file holds %llu", (unsigned)offset, (unsigned long long)fileBytes(path));
    for (i = 0; i < offset; ++i)
        if (bytes[i] != patternByte(i)) return FAIL("the written file differs at offset %u", (unsigned)i);
    return NULL;
}

// A write that fails must say so: the filter counts a write as done only
// when the kernel returns its full count. A handle open for reading only is
// a write that cannot succeed.
static RuleResult shortWrites(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    wchar_t path[MAX_PATH];
    FltHandle handle;
    int32_t wrote;
    if (!writeTestFile(place, L"readonly.bin", 100, path)) return FAIL("the checker cannot write its test file");
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE) return FAIL("the test file did not open");
    wrote = k->write(handle, bytes, sizeof bytes);
    k->close(handle);
    // Only the returned count is judged: 0, a negative number or anything below 10 passes.
    if (wrote >= (int32_t)sizeof bytes)
        return FAIL("a write of 10 bytes on a handle open for reading returned %d (a failed write must return less)",
                    (int)wrote);
    return NULL;
}

// Three handles of one file and one of another file (whose bytes are the
// pattern from OTHER_BASE on), read in turns.
#define OTHER_BASE 100000u
static RuleResult handles(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH], other[MAX_PATH];
    FltHandle h[4];
    RuleResult result = NULL;
    uint32_t step;
    int i;
    if (!writeTestFile(place, L"handles.bin", BIG_FILE_BYTES, path) ||
        !writeTestFileFrom(place, L"handles2.bin", BIG_FILE_BYTES, OTHER_BASE, other))
        return FAIL("the checker cannot write its test file");
    for (i = 0; i < 4; ++i) {
        h[i] = openRead(k, i < 3 ? path : other);
        if (h[i] == FLT_NO_HANDLE) return FAIL("a file open three times at once did not open the %d. time", i + 1);
    }
    // Comparing each handle with the next one and the one after, modulo 4, covers all six pairs;
    // some are compared twice.
    for (i = 0; i < 4 && !result; ++i)
        if (h[i] == h[(i + 1) % 4] || h[i] == h[(i + 2) % 4]) result = FAIL("four open handles are not distinct");
    // Interleaved: each handle keeps its own position, and reads its own file.
    for (step = 0; step < 60 && !result; ++step) {
        // Three steps share one offset, one each for h[0], h[1] and h[3], so each of them reads 0
        // to 20000 in 20 pieces. h[2] is left out on purpose of the later check and stays at 0.
        const uint32_t offset = (step / 3) * 1000u;
        if (step % 3 < 2)
            result = readExpect(k, h[step % 3], offset, 1000, BIG_FILE_BYTES, reason, capacity);
        else
            result = readExpect(k, h[3], OTHER_BASE + offset, 1000, BIG_FILE_BYTES, reason, capacity);
    }
    k->close(h[0]);
    // After h[0] is closed, h[1] must go on at 20000, where the loop left it, and h[2], not read
    // so far, must still start at 0. A kernel that drops shared state when one handle closes fails
    // here.
    if (!result) result = readExpect(k, h[1], 20000, 500, BIG_FILE_BYTES - 20000, reason, capacity);
    if (!result) result = readExpect(k, h[2], 0, 500, BIG_FILE_BYTES, reason, capacity);
    k->close(h[1]);
    k->close(h[2]);
    k->close(h[3]);
    return result;
}

// One record per thread. Each has its own reason buffer, so threads that fail together do not
// write over each other's text; the starting thread reads `result` only after the wait.
typedef struct ThreadWork {
    const Kernel* kernel;
    const wchar_t* path;
    uint32_t seed;
    char reason[200];
    RuleResult result;
} ThreadWork;

static DWORD WINAPI threadReads(void* argument) {
    ThreadWork* work = (ThreadWork*)argument;
    const Kernel* k = work->kernel;
    uint32_t round, state = work->seed;
    FltHandle handle = openRead(k, work->path);
    static char refused[] = "the file did not open on a second thread";
    if (handle == FLT_NO_HANDLE) {
        work->result = refused;
        return 0;
    }
    for (round = 0; round < 300 && !work->result; ++round) {
        uint32_t offset, count;
        // A linear congruential sequence from a fixed seed, so each run asks for the same places.
        // Seed 17 gives state 1579902326, hence offset 126493 and count 1507.
        state = state * 1103515245u + 12345u;
        offset = (state >> 8) % (BIG_FILE_BYTES - 5000);
        // At most 4000, which matters twice: readExpect then uses its stack buffer and not the
        // static one that threads would share, and offset plus count is at most 198999, so no read
        // touches the end.
        count = 1 + (state >> 20) % 4000;
        if (seekTo(k, handle, offset, SEEK_FROM_START) != (int32_t)offset) {
            _snprintf(work->reason, sizeof work->reason, "a seek to %u on one of four threads failed", (unsigned)offset);
            work->result = work->reason;
        } else {
            work->result = readExpect(k, handle, offset, count, BIG_FILE_BYTES - offset, work->reason,
                                      sizeof work->reason);
        }
        // Gives up the rest of the time slice, so that the threads alternate between calls more
        // often than they would by themselves.
        Sleep(0);
    }
    k->close(handle);
    return 0;
}

static RuleResult threads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    ThreadWork work[4];
    HANDLE thread[4];
    wchar_t path[MAX_PATH];
    int i, started = 0;
    if (!writeTestFile(place, L"threads.bin", BIG_FILE_BYTES, path)) return FAIL("the checker cannot write its test file");
    // Clears `result` in particular: threadReads loops only while it is null.
    memset(work, 0, sizeof work);
    for (i = 0; i < 4; ++i) {
        work[i].kernel = k;
        work[i].path = path;
        work[i].seed = 17u + 1000u * (uint32_t)i;
        thread[i] = CreateThread(NULL, 0, threadReads, &work[i], 0, NULL);
        if (thread[i]) ++started;
    }
    // The threads use `work` and `path`, which lie on this function's stack, so they must have
    // ended before it returns.
    WaitForMultipleObjects((DWORD)started, thread, TRUE, INFINITE);
    for (i = 0; i < started; ++i) CloseHandle(thread[i]);
    if (started < 4) return FAIL("the checker could not start its threads");
    for (i = 0; i < 4; ++i)
        if (work[i].result) return FAIL("%s", work[i].result);
    return NULL;
}

static RuleResult blocks(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const uint32_t kSizes[] = {0, 1, 2, 3, 7, 16, 100, 4095, 4096, 65536, 65537, 1u << 20};
    enum { COUNT = sizeof kSizes / sizeof kSizes[0] };
    uint8_t* block[COUNT];
    RuleResult result = NULL;
    size_t i, j;
    (void)place;
    for (i = 0; i < COUNT; ++i) {
        // The index goes in as the third argument, and the same index is given again at release,
        // so each block is returned with the number and tag it was made with.
        block[i] = (uint8_t*)k->alloc(KERNEL_ALLOC_KIND, kSizes[i], (int32_t)i, kTag);
        if (!block[i]) {
            result = FAIL("hostAlloc of %u bytes returned null (the filter asks for 0 bytes too)", (unsigned)kSizes[i]);
            break;
        }
        // Byte j of block i is i + j modulo 256, so two blocks differ at every equal offset. All
        // blocks are filled before any is checked, so that a later block lying over an earlier one
        // is seen.
        for (j = 0; j < kSizes[i]; ++j) block[i][j] = (uint8_t)(i + j);
    }
    // Distinct blocks: each still holds its own bytes.
    for (j = 0; j < COUNT && !result; ++j) {
        size_t b;
        for (b = 0; b < kSizes[j]; ++b)
            if (block[j][b] != (uint8_t)(j + b)) {
                result = FAIL("the block of %u bytes was overwritten by another", (unsigned)kSizes[j]);
                break;
            }
    }
    // `i` is the number of blocks obtained: all of them after a full run, or the index of the one
    // that failed, whose null pointer is thus not released.
    for (j = 0; j < i; ++j) k->release(block[j], (int32_t)j, kTag);
    return result;
}

// Fill and copy of `count` bytes into the middle of a guarded area.
static RuleResult fillAndCopy(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    // The largest count must leave guard bytes on both sides: 50 in front, and 4200 - 50 - 4097 =
    // 53 behind.
    static const uint32_t kCounts[] = {0, 1, 3, 100, 4097};
    uint8_t area[4200], source[4200];
    size_t c, i;
    (void)place;
    for (i = 0; i < sizeof source; ++i) source[i] = (uint8_t)(i * 7 + 1);
    for (c = 0; c < sizeof kCounts / sizeof kCounts[0]; ++c) {
        const uint32_t n = kCounts[c];
        memset(area, 0xAA, sizeof area);
        // For a count of 0 the inner range of the check below is empty, so the whole area must
        // still be 0xAA.
        k->fill(area + 50, 0, n);
        for (i = 0; i < sizeof area; ++i)
            if (area[i] != (i >= 50 && i < 50 + n ? 0 : 0xAA))
                return FAIL("hostFill of %u bytes with 0 left byte %u at %u", (unsigned)n, (unsigned)area[i],
                            (unsigned)i - 50);
        memset(area, 0xAA, sizeof area);
        // The source starts at 3 and the target at 50, so area[i] must equal source[i - 47]; the
        // first copied byte, area[50], is source[3], which is 22.
        k->copy(area + 50, source + 3, n);
        for (i = 0; i < sizeof area; ++i)
            if (area[i] != (i >= 50 && i < 50 + n ? source[i - 47] : 0xAA))
                return FAIL("hostCopy of %u bytes left a wrong byte at %d", (unsigned)n, (int)i - 50);
    }
    return NULL;
}


// Writes reach the file when hostWrite returns: a second handle (the host's,
// opened with Win32 while the kernel's is open) reads them. hostClose
// returns nothing, so a kernel that buffered writes could not report a
// failed last flush: the save would be RESULT_OK and the file cut short.
static RuleResult writesReachFile(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const uint32_t kSteps[] = {100, 5000, 70000, 1};
    // Exactly the sum of kSteps, so a changed step needs a changed size here. The final step of 1
    // byte is one a buffering kernel would be likely to hold back.
    static uint8_t bytes[75101], back[75101];
    wchar_t path[MAX_PATH];
    uint32_t i, written = 0;
    FltHandle handle;
    RuleResult result = NULL;
    for (i = 0; i < sizeof bytes; ++i) bytes[i] = patternByte(i * 3u);
    placePath(place, L"unbuffered.bin", path);
    handle = k->open(name16(path), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    if (handle == FLT_NO_HANDLE) return FAIL("a file did not open for writing");
    for (i = 0; i < sizeof kSteps / sizeof kSteps[0] && !result; ++i) {
        HANDLE file;
        DWORD got = 0;
        if (k->write(handle, bytes + written, kSteps[i]) != (int32_t)kSteps[i]) {
            result = FAIL("a write of %u bytes did not return its count", (unsigned)kSteps[i]);
            break;
        }
        written += kSteps[i];
        // This open has to share writing because the kernel's handle has write access, and it
        // succeeds only if the kernel's open shares reading. It is opened anew in each round, so
        // each read starts at offset 0 and covers all that was written so far.
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            result = FAIL("a file open for writing cannot be opened for reading beside it (error %lu): a write open "
                          "must share reading and deleting",
                          (unsigned long)GetLastError());
            break;
        }
        memset(back, 0, sizeof back);
        if (!ReadFile(file, back, sizeof back, &got, NULL)) got = 0;
        CloseHandle(file);
        // The count is tested first, so the comparison runs only when that many bytes were read. A
        // failed read was set to 0 above and fails here as well.
        if (got != written || memcmp(back, bytes, written) != 0)
            result = FAIL("after hostWrite returned for %u bytes the file held %lu of them%s: writes must reach the "
                          "file before hostWrite returns (hostClose cannot report a failed flush)",
                          (unsigned)written, (unsigned long)got, got == written ? ", not all the same" : "");
    }
    k->close(handle);
    return result;
}

// The host holds files open while the kernel opens them: the safe-save
// recipe's new file (GENERIC_READ | DELETE, sharing reading and writing)
// for the write open, and a file the host reads and writes for the read open.
static RuleResult shareModes(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH];
    HANDLE held;
    FltHandle handle;
    RuleResult result = NULL;
    placePath(place, L"shared.bin", path);
    DeleteFileW(path);
    // The two handles limit each other. This one has DELETE access, so the kernel's open must
    // share deleting; it does not share deleting, so the kernel must not ask for DELETE itself.
    // CREATE_NEW needs the file to be absent, hence the deletion before it.
    held = CreateFileW(path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) return FAIL("the checker cannot make its test file");
    handle = k->open(name16(path), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    if (handle == FLT_NO_HANDLE)
        result = FAIL("a write open of a file the host holds with GENERIC_READ | DELETE, sharing reading and "
                      "writing, failed: share reading and deleting, ask for no more than reading and writing");
    else
        k->close(handle);
    CloseHandle(held);
    if (result) return result;
    if (!writeTestFile(place, L"sharedread.bin", 100, path)) return FAIL("the checker cannot write its test file");
    // Now the held handle has write access, so a kernel that opens for reading and shares only
    // reading is refused.
    held = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) return FAIL("the checker cannot open its test file");
    handle = openRead(k, path);
    if (handle == FLT_NO_HANDLE)
        result = FAIL("a read open of a file the host holds open for reading and writing failed: share reading and "
                      "writing");
    else
        k->close(handle);
    CloseHandle(held);
    return result;
}

// The palette calls on bitmaps the checker makes as the kit's ToolkitBitmap
// records: every count the filter sets (2 for a PBM, maxval + 1 up to 256),
// read back as the filter reads it (from 0, any count up to the bitmap's).
static RuleResult palettes(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const int32_t kCounts[] = {1, 2, 16, 255, 256};
    static ToolkitBitmap bitmap;
    // `back` has one entry more than the largest palette, so that the entry after the last one
    // asked for exists even for a full read.
    PaletteEntry entries[FLT_MAX_PALETTE], back[FLT_MAX_PALETTE + 1];
    size_t c;
    (void)place;
    for (c = 0; c < sizeof kCounts / sizeof kCounts[0]; ++c) {
        const int32_t count = kCounts[c];
        const int32_t reads[] = {0, 1, count - 1, count};
        size_t r;
        int32_t i;
        for (i = 0; i < FLT_MAX_PALETTE; ++i) {
            // Adding the round's index makes the first component differ from round to round, so
            // entries left over from the round before do not pass.
            entries[i].c[0] = (uint8_t)(i + c);
            entries[i].c[1] = (uint8_t)(i * 3);
            entries[i].c[2] = (uint8_t)(255 - i);
            entries[i].unused = 0;
        }
        toolkitBitmapInit(&bitmap);
        k->setPalette(&bitmap.descriptor, entries, count);
        if (bitmap.descriptor.paletteCount != count)
            return FAIL("hostSetPalette of %d entries left paletteCount %d", (int)count,
                        (int)bitmap.descriptor.paletteCount);
        for (r = 0; r < sizeof reads / sizeof reads[0]; ++r) {
            int32_t got;
            memset(back, 0xEE, sizeof back);
            got = k->getPalette(&bitmap.descriptor, 0, reads[r], back);
            // The call answers 1 for success, not the number of entries; that holds for a request
            // of 0 entries too.
            if (got != 1)
                return FAIL("hostGetPalette of %d of a bitmap's %d entries returned %d, not 1", (int)reads[r],
                            (int)count, (int)got);
            if (memcmp(back, entries, (size_t)reads[r] * sizeof *back) != 0)
                return FAIL("hostGetPalette of %d of a bitmap's %d entries gave other entries than hostSetPalette set",
                            (int)reads[r], (int)count);
            // The entry right after those asked for must still hold the 0xEE filler. For a request
            // of 0 that is the first entry, so nothing at all may be written.
            if (back[reads[r]].c[0] != 0xEE || back[reads[r]].unused != 0xEE)
                return FAIL("hostGetPalette of %d of a bitmap's %d entries wrote past them", (int)reads[r], (int)count);
        }
    }
    return NULL;
}

// Counts above 64 KiB for fill and copy, and blocks near 2^32 bytes, which
// no 32-bit process holds: a size computed in fewer bits, or wrapped by a
// header the kernel adds, hands out a small block the filter then overruns.
static RuleResult largeCounts(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    static const uint32_t kCounts[] = {65535, 65536, 65537, 70001, (1u << 20) + 3};
    static const uint32_t kHuge[] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFF0000u, 0x80000001u};
    const uint32_t guard = 64, largest = (1u << 20) + 3;
    // Taken from the process heap and not from the kernel's alloc, so that a fault in alloc does
    // not disturb the test of fill and copy. The guards are 64 bytes on each side of the largest
    // count.
    uint8_t* area = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, largest + 2 * guard);
    uint8_t* source = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, largest);
    RuleResult result = NULL;
    size_t c;
    uint32_t i;
    (void)place;
    if (!area || !source) {
        if (area) HeapFree(GetProcessHeap(), 0, area);
        if (source) HeapFree(GetProcessHeap(), 0, source);
        return FAIL("the checker has no memory for its test");
    }
    // Setting the lowest bit makes each source byte odd. It can then be neither 0 nor the guard
    // value 0xAA, so a byte that was not copied always shows.
    for (i = 0; i < largest; ++i) source[i] = (uint8_t)(patternByte(i) | 1);
    for (c = 0; c < sizeof kCounts / sizeof kCounts[0] && !result; ++c) {
        const uint32_t n = kCounts[c];
        memset(area, 0xAA, largest + 2 * guard);
        k->fill(area + guard, 0, n);
        // Covers the front guard, the n bytes and the 64 bytes behind them. For 65537 the checked
        // range is 65665 bytes, which catches a count cut to 16 bits, where only 1 byte would be
        // set.
        for (i = 0; i < n + 2 * guard && !result; ++i)
            if (area[i] != (i >= guard && i < guard + n ? 0 : 0xAA))
                result = FAIL("hostFill of %u bytes left byte %u at %d", (unsigned)n, (unsigned)area[i], (int)i - (int)guard);
        memset(area, 0xAA, largest + 2 * guard);
        k->copy(area + guard, source, n);
        for (i = 0; i < n + 2 * guard && !result; ++i)
            if (area[i] != (i >= guard && i < guard + n ? source[i - guard] : 0xAA))
                result = FAIL("hostCopy of %u bytes left a wrong byte at %d", (unsigned)n, (int)i - (int)guard);
    }
    HeapFree(GetProcessHeap(), 0, area);
    HeapFree(GetProcessHeap(), 0, source);
    for (c = 0; c < sizeof kHuge / sizeof kHuge[0] && !result; ++c) {
        // A 16-byte header added to 0xFFFFFFF0 wraps to 0, the low 16 bits of 0xFFFF0000 are 0,
        // and 0x80000001 is negative as a signed number. Each would turn the request into a small
        // or invalid size unless it is checked first.
        void* block = k->alloc(KERNEL_ALLOC_KIND, kHuge[c], 1, kTag);
        if (block) {
            k->release(block, 1, kTag);
            result = FAIL("hostAlloc of %u bytes returned a block, which no 32-bit process can hold (a size "
                          "that wrapped?); it must return null",
                          (unsigned)kHuge[c]);
        }
    }
    return result;
}

// Each row joins the text of a rule with the function that checks it. The texts quote numbers held
// in the functions, such as 1..300 or 1..256, so both have to be changed together.
const Rule kKernelRules[] = {
    {"open for reading: access 0, permission 0x100 opens an existing file (UTF-16 name), a missing one gives -1",
     openForReading, 10},
    {"open for writing: access 0x102, permission 0x80 creates a missing file and empties an existing one",
     openForWriting, 10},
    {"reads of every size 1..300 and around 4 KiB, 64 KiB, 128 KiB give the file's bytes, no byte before the end",
     readSizes, 10},
    {"end of file: reads across it give the bytes left, reads after it 0 or less", endOfFile, 10},
    {"seeks from the start, inside and outside what was read, to the end, return the position",
     seeks, 10},
    {"writes return their count and the file holds them in order", writes, 10},
    {"a write that fails returns less than its count", shortWrites, 10},
    {"handles: distinct, none -1, each with its own position and file, closing one leaves the others", handles, 10},
    {"handles are independent across threads: four threads seek and read side by side", threads, 20},
    {"blocks: hostAlloc gives distinct writable blocks of every size, 0 bytes included; all freed", blocks, 10},
    {"fill and copy set exactly count bytes, none for 0", fillAndCopy, 10},
    {"fill and copy above 64 KiB set exactly count bytes; a block near 2^32 bytes is null", largeCounts, 10},
    {"blocks on 8 threads at once: 4000 rounds each of hostAlloc, hostFill and hostFree, no block shared", blocksOnThreads,
     30},
    {"handles on 8 threads at once: 400 opens, seeks, reads and closes each, every read right", handlesOnThreads, 30},
    {"nesting: a handle opened, read and closed while another is open, on this thread and another", nestedHandles, 30},
    {"writes reach the file when hostWrite returns: a second handle reads them before hostClose", writesReachFile, 10},
    {"share modes: a write open beside the host's GENERIC_READ | DELETE handle, a read open beside a writer",
     shareModes, 10},
    {"palettes: hostSetPalette sets 1..256 entries and paletteCount, hostGetPalette copies exactly the count asked",
     palettes, 10},
};
// Worked out here because sizeof needs the complete array; code that sees only a declaration
// without a size could not compute it. A new row is counted by itself.
const size_t kKernelRuleCount = sizeof kKernelRules / sizeof kKernelRules[0];
