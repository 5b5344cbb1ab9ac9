// The stand-in kernel over real files, natively and under Wine: open modes,
// the emptying write open, counts at the end of a file, 64-bit seeks in two
// halves, UTF-16 names, the allocation ledger and the bitmap palettes; and
// through the real filter, the padding of loaded rows and a save over an
// existing longer file.
// The tests run in the build's work folder, remove the files they make and
// end with an empty ledger.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include "toolkit/host/fileSystem.h"
#include "toolkit/host/image.h"
#include "toolkit/host/rowConvert.h"
#include "toolkit/host/text.h"
#include "toolkit/hostkernel/toolkitBitmap.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

// The file name handed to hostAlloc and hostFree where a test calls them directly. The ledger
// prints it before the line number, so a test can search the report for "toolkit_test.cpp:42".
constexpr char16_t kSourceTag[] = u"toolkit_test.cpp";

// Asks for the report's length with no buffer, then fetches the text. The returned length leaves
// out the closing zero, hence the + 1 before the second call and the cut after it. An empty ledger
// gives "". Both calls must see the same ledger, so call this only while no other thread allocates
// or frees.
std::string ledgerText() {
    std::string text(kernelLeakReport(nullptr, 0) + 1, '\0');
    kernelLeakReport(&text[0], static_cast<uint32_t>(text.size()));
    text.resize(text.size() - 1);
    return text;
}

// One read of at most `max` bytes, from wherever the handle stands. A longer file is cut there,
// and both a failed read and the end of the file give an empty vector, so callers that care must
// check the handle first.
std::vector<uint8_t> bytesIn(FltHandle h, uint32_t max = 1 << 16) {
    std::vector<uint8_t> out(max);
    const int32_t n = hostRead(h, out.data(), max);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Reads through the C library and not through the kernel, so a check of written bytes does not
// rest on the code under test. A file that does not open gives "", the same as an empty one.
std::string slurp(const std::string& name) {
    std::string bytes;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Makes the file or replaces its content. The ASSERT leaves only this function: a caller goes on
// after a failed open, though the test is marked as failed.
void spill(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Names are relative to the work folder; each test writes names of its own.
class KernelFiles : public ::testing::Test {
protected:
    // Runs after the body of each test of the fixture, also when an ASSERT cut it short, so a
    // block or handle that a test leaves behind fails that very test.
    void TearDown() override { EXPECT_EQ(ledgerText(), ""); }

    // Returns the handle still open and standing behind the content. The caller must close it, or
    // TearDown finds it in the ledger; to read the content back on it, seek first.
    FltHandle create(const std::u16string& name, const std::string& content) {
        const FltHandle h = hostOpen(name.c_str(), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        EXPECT_NE(h, FLT_NO_HANDLE);
        EXPECT_EQ(hostWrite(h, content.data(), static_cast<uint32_t>(content.size())),
                  static_cast<int32_t>(content.size()));
        return h;
    }
    // Reads the file back through the kernel on a handle of its own. It sees no more than
    // bytesIn's default of 65536 bytes, so larger files need bytesIn with a larger bound.
    std::string contentOf(const std::u16string& name) {
        const FltHandle h = hostOpen(name.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
        EXPECT_NE(h, FLT_NO_HANDLE);
        if (h == FLT_NO_HANDLE) return "";
        const std::vector<uint8_t> b = bytesIn(h);
        hostClose(h);
        return std::string(b.begin(), b.end());
    }
};

TEST_F(KernelFiles, ReadOpenOfAMissingFileFails) {
    EXPECT_EQ(hostOpen(u"no_such_file.pgm", OPEN_READ_ACCESS, OPEN_READ_PERMISSION), FLT_NO_HANDLE);
    EXPECT_EQ(hostOpen(nullptr, OPEN_READ_ACCESS, OPEN_READ_PERMISSION), FLT_NO_HANDLE);
}

// The second open must drop the 100 old bytes. If it only wrote from the start, the file would
// hold "new" and 97 x's behind it.
TEST_F(KernelFiles, WriteOpenCreatesAndEmptiesAnExistingLongerFile) {
    hostClose(create(u"stale.bin", std::string(100, 'x')));
    hostClose(create(u"stale.bin", "new"));
    EXPECT_EQ(contentOf(u"stale.bin"), "new");
    removeFile("stale.bin");
}

// The file has 10 bytes: a read of 4 leaves 6, so the request for 16 returns 6, and the next one
// returns nothing. Counts of 0 are no error, for a read or for a write on this read-only handle.
TEST_F(KernelFiles, ReadsReturnTheCountFewerAtTheEndAndNoneAfter) {
    hostClose(create(u"counts.bin", "0123456789"));
    const FltHandle h = hostOpen(u"counts.bin", OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    ASSERT_NE(h, FLT_NO_HANDLE);
    char buffer[16] = {};
    EXPECT_EQ(hostRead(h, buffer, 0), 0);
    EXPECT_EQ(hostRead(h, buffer, 4), 4);
    EXPECT_EQ(hostRead(h, buffer, 16), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_LE(hostRead(h, buffer, 16), 0);
    EXPECT_EQ(hostWrite(h, buffer, 0), 0);
    hostClose(h);
    EXPECT_EQ(hostRead(h, buffer, 4), -1) << "a closed handle";
    removeFile("counts.bin");
}

TEST_F(KernelFiles, AReadOnAWriteOnlyHandleFails) {
    // The new file is empty, so a handle that could read would return 0 here for the end of the
    // file. The -1 shows that the access was refused.
    const FltHandle h = hostOpen(u"write_only.bin", 1 | 0x100, OPEN_WRITE_PERMISSION);
    ASSERT_NE(h, FLT_NO_HANDLE);
    char buffer[4];
    EXPECT_EQ(hostRead(h, buffer, 4), -1);
    hostClose(h);
    removeFile("write_only.bin");
}

// Through the read-ahead: reads, seeks back inside it and out of it, and a
// write behind a seek, on a file larger than the window.
TEST_F(KernelFiles, ReadsSeeksAndWritesMixOnOneHandle) {
    std::string content(200000, '\0');
    // The i * 13 term alone repeats every 256 bytes; i / 256 moves each block on by one, so a read
    // that is off by 256 is noticed. Byte 0 is 0, while byte 256 is 13 * 256 + 1, which is 1 in
    // its low byte.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 256);
    hostClose(create(u"mixed.bin", content));
    const FltHandle r = hostOpen(u"mixed.bin", OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    char buffer[100000];
    // Reads `count` bytes on r and compares them with the content from offset `from`. The offset
    // is only the expected position: the caller must have brought the handle there, and afterwards
    // it stands at from + count.
    auto readIs = [&](uint32_t count, size_t from) {
        EXPECT_EQ(hostRead(r, buffer, count), static_cast<int32_t>(count));
        EXPECT_EQ(std::string(buffer, count), content.substr(from, count)) << count << " from " << from;
    };
    readIs(10, 0);
    // The caller has read 10 bytes, so 10 - 7 = 3. A relative seek must count from that position,
    // and not from the point to which the read-ahead has already taken the file.
    EXPECT_EQ(hostSeek64(r, -7, SEEK_FROM_CURRENT), 3);
    readIs(70000, 3);
    EXPECT_EQ(hostSeek64(r, 5, SEEK_FROM_START), 5);
    readIs(20, 5);
    // 10 of the 200000 bytes are left here, so the request for 100 returns 10 and the one after it
    // 0.
    EXPECT_EQ(hostSeek64(r, 199990, SEEK_FROM_START), 199990);
    EXPECT_EQ(hostRead(r, buffer, 100), 10);
    EXPECT_EQ(hostRead(r, buffer, 100), 0);
    hostClose(r);

    // This open empties the file and writes it again, which leaves the handle at the end; hence
    // the seek to 0 before the first read.
    const FltHandle w = create(u"mixed.bin", content);
    EXPECT_EQ(hostSeek64(w, 0, SEEK_FROM_START), 0);
    EXPECT_EQ(hostRead(w, buffer, 10), 10);
    // From 10 back to 4. The two written bytes must land at 4 and 5, although the reads before may
    // have taken the file further, and the read behind them must go on at 6 with the old content.
    EXPECT_EQ(hostSeek64(w, -6, SEEK_FROM_CURRENT), 4);
    EXPECT_EQ(hostWrite(w, "XY", 2), 2);
    EXPECT_EQ(hostRead(w, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), content.substr(6, 3));
    hostClose(w);
    content.replace(4, 2, "XY");
    const FltHandle again = hostOpen(u"mixed.bin", OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    // The bound lies above the file's 200000 bytes, so bytes wrongly added at the end would show
    // in the comparison too.
    const std::vector<uint8_t> all = bytesIn(again, 300000);
    hostClose(again);
    EXPECT_EQ(std::string(all.begin(), all.end()), content);
    removeFile("mixed.bin");
}

TEST_F(KernelFiles, HandlesReadIndependentlyOnSeveralThreads) {
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
    hostClose(create(u"threads.bin", content));
    std::vector<std::thread> threads;
    // One element for each thread, written by that thread alone and read after the joins. It holds
    // int because a vector of bool packs its elements into shared words, and the threads would
    // then race on them.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const FltHandle h = hostOpen(u"threads.bin", OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
            std::string got;
            char buffer[5000];
            for (uint32_t step = 1;; ++step) {
                // Gives 1 to 4999, so a read fits the buffer of 5000, and each thread gets its own
                // series of sizes: in step 1, thread 0 asks for 38 bytes and thread 3 for 149.
                const uint32_t count = (step * 37 * static_cast<uint32_t>(t + 1)) % 4999 + 1;
                const int32_t n = hostRead(h, buffer, count);
                if (n <= 0) break;
                got.append(buffer, static_cast<size_t>(n));
                if (step % 5 == 0 && got.size() > 10) { // step back inside the window
                    // The text and the handle go back by the same 10 bytes, so `got` stays equal
                    // to the content read so far. The steps that follow are no multiples of 5, so
                    // the loop still reaches the end and leaves at the read that returns nothing.
                    got.resize(got.size() - 10);
                    hostSeek64(h, -10, SEEK_FROM_CURRENT);
                }
            }
            hostClose(h);
            wrong[static_cast<size_t>(t)] = got != content;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    removeFile("threads.bin");
}

TEST_F(KernelFiles, SeeksTakeASigned64BitOffsetInTwoHalves) {
    const FltHandle h = create(u"seek.bin", "abcdefgh");
    // An offset as the call takes it, an unsigned low half and a signed high half, with the origin
    // and the result wanted.
    struct Step {
        uint32_t low;
        int32_t high;
        int32_t origin;
        int32_t want;
    };
    // The steps run in this order on one handle, and a relative one starts where the step before
    // ended: 3, then 3 + 2 = 5, then 5 - 1 = 4. The seek to 4 GiB + 5 returns the largest int32_t
    // but must really move there, since the next step goes 4 GiB back and has to arrive at 5.
    const Step steps[] = {
        {3, 0, SEEK_FROM_START, 3},
        {2, 0, SEEK_FROM_CURRENT, 5},
        {0xFFFFFFFFu, -1, SEEK_FROM_CURRENT, 4},  // -1
        {5, 1, SEEK_FROM_START, INT32_MAX},        // 4 GiB + 5: past what a result can say
        {0, -1, SEEK_FROM_CURRENT, 5},             // -4 GiB: both halves count
        {0xFFFFFFF0u, -1, SEEK_FROM_START, -1},    // before the start
        {0, 0, 2, -1},                             // an origin the kernel does not know
    };
    for (const Step& s : steps)
        EXPECT_EQ(hostSeek(h, s.low, s.high, s.origin), s.want) << s.low << " " << s.high << " " << s.origin;
    // Sets a known position after the two refused seeks; the byte at offset 1 of "abcdefgh" is b.
    EXPECT_EQ(hostSeek64(h, 1, SEEK_FROM_START), 1);
    char c = 0;
    EXPECT_EQ(hostRead(h, &c, 1), 1) << "0x102 opens for reading and writing";
    EXPECT_EQ(c, 'b');
    hostClose(h);
    removeFile("seek.bin");
}

TEST_F(KernelFiles, WideNamesReachTheFileSystem) {
    // The second name has a character above U+FFFF, which takes two UTF-16 units and four UTF-8
    // bytes, so a conversion that works unit by unit would break it.
    const std::u16string names[] = {u"caf\u00e9_\u4e2d.pgm", u"emoji_\U0001F600.pgm"};
    for (const std::u16string& name : names) {
        hostClose(create(name, "P5"));
        EXPECT_EQ(contentOf(name), "P5");
        // The same file under its UTF-8 spelling, as the host's paths are.
        const std::string utf8 = utf16ToUtf8(name);
        std::u16string back;
        ASSERT_TRUE(utf8ToUtf16(utf8, &back));
        EXPECT_EQ(back, name);
#ifndef _WIN32
        // Only outside Windows does fopen take the name's bytes as they are; there it finds the
        // file only if the kernel used the same UTF-8 spelling.
        std::FILE* f = std::fopen(utf8.c_str(), "rb");
        EXPECT_NE(f, nullptr) << "the kernel wrote the name as UTF-8";
        if (f) std::fclose(f);
#endif
        removeFile(utf8);
    }
}

#ifndef _WIN32
TEST_F(KernelFiles, AnIllFormedNameDoesNotOpen) {
    // A high surrogate with a full stop behind it, where a low surrogate would have to follow. The
    // open is one for writing, which would create the file if the name were let through.
    const std::u16string lone = u"lone_" + std::u16string(1, char16_t(0xD800)) + u".pgm";
    EXPECT_EQ(hostOpen(lone.c_str(), OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION), FLT_NO_HANDLE);
    const std::u16string low = u"low_" + std::u16string(1, char16_t(0xDC00)) + u".pgm";
    EXPECT_EQ(hostOpen(low.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION), FLT_NO_HANDLE);
}

// A POSIX name may hold any byte: the host passes a stray one as U+DC80 ..
// U+DCFF, and the kernel opens the name with the byte itself.
TEST_F(KernelFiles, AStrayByteOfANameReachesTheFileSystemAsItWas) {
    const std::string latin1 = "caf\xe9.bin";
    spill(latin1, "x");
    const std::u16string name = u"caf" + std::u16string(1, char16_t(0xDCE9)) + u".bin";
    const FltHandle h = hostOpen(name.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    EXPECT_NE(h, FLT_NO_HANDLE);
    if (h != FLT_NO_HANDLE) hostClose(h);
    removeFile(latin1);
}
#endif

// A plain POSIX open for reading succeeds on a folder and only the reads fail, so the refusal has
// to be seen at the open itself.
TEST_F(KernelFiles, ADirectoryDoesNotOpenForReading) {
    EXPECT_EQ(hostOpen(u".", OPEN_READ_ACCESS, OPEN_READ_PERMISSION), FLT_NO_HANDLE);
}

TEST_F(KernelFiles, TheLedgerNamesBlocksAndHandlesUntilTheyAreReleased) {
    void* empty = HOST_ALLOC(0);
    ASSERT_NE(empty, nullptr) << "a 0-byte request still gets a block";
    // The 42 is the line that the ledger is to name, chosen by the test so that the text searched
    // for below does not change when this file does.
    void* block = hostAlloc(1, 16, 42, kSourceTag);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xEE, 16);
    const FltHandle h = create(u"ledger.bin", "x");
    const std::string report = ledgerText();
    EXPECT_NE(report.find("toolkit_test.cpp:42: 16 bytes not freed"), std::string::npos) << report;
    EXPECT_NE(report.find("0 bytes not freed"), std::string::npos) << report;
    EXPECT_NE(report.find("(ledger.bin) not closed"), std::string::npos) << report;
    // Two blocks and one file handle: the count takes both kinds together, and the 0-byte block
    // counts as well.
    EXPECT_EQ(kernelLeakCount(), 3u);
    char small[8];
    // The buffer gets 7 characters and the closing zero, while the result is still the full
    // length. This is what lets ledgerText size its buffer by a first call.
    EXPECT_EQ(kernelLeakReport(small, sizeof small), report.size()) << "cut to the buffer, full length returned";
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    HOST_FREE(empty);
    // The line given here differs from the one of the allocation: the block is found by its
    // address, and the ledger must be empty afterwards all the same.
    hostFree(block, 43, kSourceTag);
    hostClose(h);
    EXPECT_EQ(kernelLeakCount(), 0u);
    removeFile("ledger.bin");
}

TEST_F(KernelFiles, TheLedgerHoldsUnderConcurrentCalls) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Sizes run from 0 to 63, so 0-byte blocks are among them. An entry lost or left
            // behind by two threads changing the ledger at once would show in the count below.
            for (int i = 0; i < 2000; ++i) HOST_FREE(HOST_ALLOC(static_cast<uint32_t>(i % 64)));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kernelLeakCount(), 0u);
}

TEST_F(KernelFiles, FillAndCopy) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The target begins inside the source. A copy byte by byte from the front would read bytes it
    // had already overwritten and leave 1, 2, 1, 2, 1, 2, 7, 8.
    hostCopy(bytes + 2, bytes, 4); // overlapping
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 7, 8}));
    // The value comes before the count: three bytes become 0 and the fourth keeps the 2 from the
    // copy.
    hostFill(bytes, 0, 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 0, 2}));
}

TEST(KernelPalettes, SetStoresEntriesAndGetCopiesTheFirstOnesOnly) {
    ToolkitBitmap bitmap;
    toolkitBitmapInit(&bitmap);
    const PaletteEntry entries[3] = {{{1, 2, 3}, 0}, {{4, 5, 6}, 0}, {{7, 8, 9}, 0}};
    hostSetPalette(&bitmap.descriptor, entries, 3);
    EXPECT_EQ(bitmap.descriptor.paletteCount, 3);

    PaletteEntry got[4] = {};
    EXPECT_EQ(hostGetPalette(&bitmap.descriptor, 0, 3, got), 1);
    EXPECT_EQ(got[2].c[2], 9);
    EXPECT_EQ(hostGetPalette(&bitmap.descriptor, 0, 4, got), KERNEL_PALETTE_RANGE) << "more than the bitmap holds";
    // Starts at entry 1, which lands in got[0]: its first component is 4. The range asked for, 1 +
    // 2 = 3, just reaches the end of the palette.
    EXPECT_EQ(hostGetPalette(&bitmap.descriptor, 1, 2, got), 1);
    EXPECT_EQ(got[0].c[0], 4);
    EXPECT_EQ(hostGetPalette(&bitmap.descriptor, 0, 0, nullptr), 1);
    EXPECT_EQ(hostGetPalette(&bitmap.descriptor, -1, 1, got), KERNEL_PALETTE_RANGE);

    // The array has only three entries, so the count must be refused before any entry is copied.
    // The palette already stored stays as it was.
    hostSetPalette(&bitmap.descriptor, entries, FLT_MAX_PALETTE + 1); // refused
    EXPECT_EQ(bitmap.descriptor.paletteCount, 3);

    std::memset(bitmap.descriptor.host0, 0, sizeof bitmap.descriptor.host0); // not a record of the stand-in host
    EXPECT_EQ(hostGetPalette(&bitmap.descriptor, 0, 1, got), KERNEL_NOT_TOOLKIT_BITMAP);
    // Setting a palette has no result to check, so the refusal shows only in the count, which
    // stays 3 and does not become 1.
    hostSetPalette(&bitmap.descriptor, entries, 1);
    EXPECT_EQ(bitmap.descriptor.paletteCount, 3);
}

int32_t FLT_CALL unusedFetchRows(BitmapDescriptor*, uint32_t, uint8_t*, int32_t, int32_t, uint32_t, uint32_t, uint32_t,
                                 const uint8_t*) {
    return RESULT_OK;
}
int32_t FLT_CALL unusedSaveEnd(BitmapDescriptor*, uint32_t*, uint32_t*, uint8_t**, const uint8_t**) { return RESULT_OK; }
// The callback counts in a global, so a test that looks at it must set it to 0 before its save.
int saveBegins = 0;
int32_t FLT_CALL countingSaveBegin(BitmapDescriptor*, uint32_t*, int32_t, uint32_t*, uint8_t**, int32_t, uint32_t,
                                   uint32_t, const uint8_t**) {
    ++saveBegins;
    return -1234;
}

// A host's own descriptor, not a ToolkitBitmap: the kernel refuses its
// palette, and fltSave returns that code for a graymap before any callback.
TEST(KernelPalettes, AGraymapSaveOfAForeignDescriptorGetsTheKernelsCode) {
    FilterEntries filter{};
    std::string error;
    ASSERT_TRUE(loadFilter(&filter, &error)) << error;
    // All zero, its host0 part included, which is the state the palette test above makes by hand
    // to get the same code from hostGetPalette.
    BitmapDescriptor foreign{};
    foreign.width = 2;
    foreign.height = 1;
    foreign.paletteCount = 2;
    SaveRequest request{};
    request.fileName = u"foreign.pgm";
    request.bitmap = &foreign;
    request.bitsPerPixel = 8;
    request.formatCode = FMT_PGM_RAW;
    request.saveBegin = countingSaveBegin;
    request.fetchRows = unusedFetchRows;
    request.saveEnd = unusedSaveEnd;
    saveBegins = 0;
    EXPECT_EQ(filter.save(&request), KERNEL_NOT_TOOLKIT_BITMAP);
    EXPECT_EQ(saveBegins, 0);
    EXPECT_EQ(std::fopen("foreign.pgm", "rb"), nullptr);
    EXPECT_EQ(ledgerText(), "");
}

// The rows of a load, kept whole, and served to a save.
class KeptRows : public RowSink, public RowSource {
public:
    // Must come before the first strip: rows uses the stride kept here to work out how many bytes
    // a strip has.
    int32_t begin(const SourceImage& source) override {
        stride_ = source.bitmap.rowStride;
        return RESULT_OK;
    }
    // Appends strips in the order they arrive and does not look at the unnamed argument. Row y is
    // therefore found at y * stride only if the strips come from the top down, without gaps or
    // repeats.
    int32_t rows(const uint8_t* strip, int32_t, int32_t rowCount) override {
        bytes.insert(bytes.end(), strip, strip + static_cast<size_t>(rowCount) * stride_);
        return RESULT_OK;
    }
    int32_t fetch(uint8_t* buffer, int32_t firstRow, int32_t rowCount) override {
        const size_t from = static_cast<size_t>(firstRow) * stride_, count = static_cast<size_t>(rowCount) * stride_;
        // Copies all the rows asked for or none. With a stride of 4 and 12 bytes kept, rows 2 and
        // 3 would need bytes 8 to 15, and 8 + 8 is more than 12.
        if (from + count > bytes.size()) return HOST_STOPPED;
        std::memcpy(buffer, bytes.data() + from, count);
        return RESULT_OK;
    }
    // For rows put into `bytes` directly, where no begin has set the stride.
    void serveAs(uint32_t stride) { stride_ = stride; }
    std::vector<uint8_t> bytes;

private:
    // While this is 0 each row counts as 0 bytes, so fetch returns RESULT_OK without copying
    // anything. Set it by begin or serveAs before serving rows.
    size_t stride_ = 0;
};

// Uses EXPECT because gtest's ASSERT can only leave functions that return void. After a failed
// load the caller still gets a record, and the test is marked as failed.
FilterEntries theFilter() {
    FilterEntries filter{};
    std::string error;
    EXPECT_TRUE(loadFilter(&filter, &error)) << error;
    return filter;
}

// A sample's rows converted to `bits` per pixel, ready to save.
struct Converted {
    ToolkitBitmap target;
    KeptRows rows;
};

// Loads the sample through the filter, plans the conversion, stores the target's palette and
// converts row by row. A failed ASSERT leaves only this function, with `out` partly filled, so the
// caller carries on with what is there.
void convertSample(const std::string& path, int32_t bits, Converted* out) {
    const FilterEntries filter = theFilter();
    InputFile input;
    std::string error;
    ASSERT_TRUE(input.open(path, &error)) << error;
    SourceImage source;
    KeptRows loaded;
    ASSERT_TRUE(describeSource(filter, input, &source).ok);
    const Outcome o = loadRows(filter, input, &source, &loaded, nullptr);
    ASSERT_TRUE(o.ok) << o.message;
    uint32_t stride = 0;
    ASSERT_TRUE(rowStrideFor(source.width(), source.height(), bits, &stride).ok);
    const RowConversion plan = planConversion(source, bits, stride);
    toolkitBitmapInit(&out->target);
    out->target.descriptor.width = source.width();
    out->target.descriptor.height = source.height();
    out->target.bitsPerPixel = bits;
    out->target.rowStride = stride;
    PaletteEntry palette[FLT_MAX_PALETTE];
    const int32_t count = targetPalette(plan, palette);
    if (count > 0) hostSetPalette(&out->target.descriptor, palette, count);
    out->rows.bytes.resize(static_cast<size_t>(stride) * source.height());
    // Source and target rows have strides of their own, so each offset is worked out with its own
    // stride.
    for (int32_t y = 0; y < source.height(); ++y)
        convertRow(plan, loaded.bytes.data() + static_cast<size_t>(y) * source.bitmap.rowStride,
                   out->rows.bytes.data() + static_cast<size_t>(y) * stride);
    out->rows.serveAs(stride);
}

std::u16string wideName(const std::string& name) {
    std::u16string wide;
    EXPECT_TRUE(utf8ToUtf16(name, &wide));
    return wide;
}

// The host saves through the filter straight over a longer file: the
// kernel's write open empties it, so nothing of the old bytes remains.
class SaveOverLongerFile : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { EXPECT_EQ(ledgerText(), ""); }
};

TEST_P(SaveOverLongerFile, LeavesNoStaleBytes) {
    const char* samples = std::getenv("PNM_SAMPLES");
    ASSERT_NE(samples, nullptr) << "PNM_SAMPLES names the samples folder";
    // The sample's extension chooses both the format and the depth: a .pgm is saved as plain text
    // from 8 bits per pixel, the other as raw bytes from 24.
    const bool gray = std::string(GetParam()).find(".pgm") != std::string::npos;
    const int32_t format = gray ? FMT_PGM_ASCII : FMT_PPM_RAW;
    Converted image;
    convertSample(std::string(samples) + "/" + GetParam(), gray ? 8 : 24, &image);
    const FilterEntries filter = theFilter();

    const std::string fresh = std::string("fresh_") + GetParam();
    const std::string stale = std::string("stale_") + GetParam();
    // The first save goes to a new name and gives the bytes to compare with. Fetching rows uses
    // none of them up, so the same image can serve the second save.
    Outcome o = saveRows(filter, wideName(fresh), &image.target, format, false, &image.rows, nullptr);
    ASSERT_TRUE(o.ok) << o.message;
    spill(stale, std::string(20000, '7')); // digits: stale bytes would even parse
    o = saveRows(filter, wideName(stale), &image.target, format, false, &image.rows, nullptr);
    ASSERT_TRUE(o.ok) << o.message;

    const std::string want = slurp(fresh);
    // Two missing or empty files would compare as equal, since slurp returns "" for both, so the
    // reference must first be shown to hold something.
    EXPECT_GT(want.size(), 20u);
    EXPECT_EQ(slurp(stale), want);
    removeFile(fresh);
    removeFile(stale);
}

INSTANTIATE_TEST_SUITE_P(Samples, SaveOverLongerFile, ::testing::Values("p6_24x16_max255.ppm", "p2_7x5_max15.pgm"));

// The kernel does not clear its blocks, so the filter must: every byte of a
// loaded row past its pixels, and a P1 row's spare bits, arrive as 0.
class LoadedPadding : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { EXPECT_EQ(ledgerText(), ""); }
};

TEST_P(LoadedPadding, IsZero) {
    void* fresh = hostAlloc(1, 64, __LINE__, kSourceTag);
    ASSERT_NE(fresh, nullptr);
    // Copied while the block is still live, as its bytes may not be read once it is freed.
    const std::vector<uint8_t> freshBytes(static_cast<uint8_t*>(fresh), static_cast<uint8_t*>(fresh) + 64);
    HOST_FREE(fresh);
    ASSERT_NE(freshBytes, std::vector<uint8_t>(64, 0)) << "a fresh block is not cleared, or this test shows nothing";

    const char* samples = std::getenv("PNM_SAMPLES");
    ASSERT_NE(samples, nullptr) << "PNM_SAMPLES names the samples folder";
    const FilterEntries filter = theFilter();
    InputFile input;
    std::string error;
    ASSERT_TRUE(input.open(std::string(samples) + "/" + GetParam(), &error)) << error;
    SourceImage source;
    ASSERT_TRUE(describeSource(filter, input, &source).ok);
    KeptRows rows;
    const Outcome o = loadRows(filter, input, &source, &rows, nullptr);
    ASSERT_TRUE(o.ok) << o.message;
    const uint32_t stride = source.bitmap.rowStride;
    // The bits that pixels take in a row. The first padding byte is this rounded up to whole
    // bytes: 11 pixels of 1 bit end in byte 1, so padding starts at byte 2.
    const uint32_t bits = static_cast<uint32_t>(source.bitsPerPixel()) * static_cast<uint32_t>(source.width());
    ASSERT_LT((bits + 7) / 8, stride) << GetParam() << " has no padding to look at";
    ASSERT_EQ(rows.bytes.size(), static_cast<size_t>(stride) * source.height());
    // For P1 the last partly used byte is checked too. With 11 pixels, 11 % 8 = 3 bits of it are
    // used, and the mask 0xFF >> 3 = 0x1F picks the five spare ones.
    const bool p1 = source.info.formatCode == FMT_PBM_ASCII;
    for (int32_t y = 0; y < source.height(); ++y) {
        const uint8_t* row = rows.bytes.data() + static_cast<size_t>(y) * stride;
        for (uint32_t i = (bits + 7) / 8; i < stride; ++i)
            EXPECT_EQ(row[i], 0) << GetParam() << " row " << y << " byte " << i;
        // A P4 row's spare bits are the file's, inverted; a P1 row has none in the file.
        if (p1 && bits % 8) EXPECT_EQ(row[bits / 8] & (0xFF >> (bits % 8)), 0) << GetParam() << " row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, LoadedPadding,
                         ::testing::Values("p1_11x5_cross.pbm", "p4_13x7_checker.pbm", "p5_9x6_max1000.pgm",
                                           "p3_6x4_bars.ppm", "p6_5x3_max65535.ppm"));

TEST_F(KernelFiles, BlockBytesBoundEveryAddressInALiveBlock) {
    auto* block = static_cast<uint8_t*>(HOST_ALLOC(24));
    void* empty = HOST_ALLOC(0);
    uint32_t bytes = 99;
    EXPECT_EQ(kernelBlockBytes(block, &bytes), 1);
    EXPECT_EQ(bytes, 24u);
    // The answer counts from the address asked about to the block's end: 24 - 23 = 1.
    EXPECT_EQ(kernelBlockBytes(block + 23, &bytes), 1);
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(kernelBlockBytes(empty, &bytes), 1);
    EXPECT_EQ(bytes, 0u) << "a 0-byte block holds its address and no byte";
    uint8_t own[8];
    EXPECT_EQ(kernelBlockBytes(own, &bytes), 0) << "not the kernel's";
    EXPECT_EQ(kernelBlockBytes(nullptr, &bytes), 0);
    HOST_FREE(block);
    // The pointer serves only as an address to look up; nothing reads through it after the free.
    EXPECT_EQ(kernelBlockBytes(block, &bytes), 0) << "taken back";
    HOST_FREE(empty);
}

TEST_F(KernelFiles, TheLastFailedWriteTellsAFullDiskOnceAndOnItsThreadOnly) {
    // Linux's /dev/full can be opened, but each write to it fails as on a full disk, so the test
    // needs no disk that is really full.
    const FltHandle h = hostOpen(u"/dev/full", OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    ASSERT_NE(h, FLT_NO_HANDLE);
    EXPECT_EQ(kernelLastWriteError(), 0u);
    EXPECT_LE(hostWrite(h, "x", 1), 0);
    uint32_t elsewhere = 1;
    // Asked between the failed write and this thread's own reading: the other thread must see 0,
    // and its call must not clear the code kept for this one.
    std::thread([&] { elsewhere = kernelLastWriteError(); }).join();
    EXPECT_EQ(elsewhere, 0u);
    const uint32_t code = kernelLastWriteError();
    EXPECT_TRUE(isDiskFull(code)) << code << ": " << osErrorText(code);
    EXPECT_EQ(osErrorText(code), "the disk is full");
    EXPECT_EQ(kernelLastWriteError(), 0u) << "cleared once read";
    hostClose(h);
}

// A file that changes between fltInfo and fltLoad: the filter's strips then
// hold rows of another geometry. The host copies nothing beyond the strip
// the kernel handed out and refuses the load. (On Windows the file cannot
// be replaced while the host reads it.)
struct Change {
    // Becomes part of both the file's name and the test's name, and gtest allows only letters,
    // digits and underscores in the latter.
    const char* what;
    std::string before, after;
};

class FileChangedBetweenInfoAndLoad : public ::testing::TestWithParam<Change> {
protected:
    void TearDown() override { EXPECT_EQ(ledgerText(), ""); }
};

TEST_P(FileChangedBetweenInfoAndLoad, IsRefusedWithoutReadingPastAStrip) {
    const Change& c = GetParam();
    const std::string name = std::string("changed_") + c.what + ".pgm";
    spill(name, c.before);
    const FilterEntries filter = theFilter();
    InputFile input;
    std::string error;
    ASSERT_TRUE(input.open(name, &error)) << error;
    SourceImage source;
    ASSERT_TRUE(describeSource(filter, input, &source).ok);
    // Written under another name and then renamed, because the handle the host holds would see a
    // change made in place. After a rename on POSIX that handle still leads to the old file, while
    // the name leads to the new one.
    spill(name + ".new", c.after); // put in its place, as by mv
    KeptRows rows;
#ifdef _WIN32
    // Windows replaces no file that is open: the host's handle holds it.
    EXPECT_FALSE(MoveFileExA((name + ".new").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(loadRows(filter, input, &source, &rows, nullptr).ok);
    removeFile(name + ".new");
    removeFile(name);
    return;
#endif
    ASSERT_EQ(std::rename((name + ".new").c_str(), name.c_str()), 0);
    const Outcome o = loadRows(filter, input, &source, &rows, nullptr);
    EXPECT_FALSE(o.ok);
    // The number of rows delivered before the change was noticed differs from case to case, so the
    // text is built from the host's own count.
    EXPECT_EQ(o.message, "changed while it was being read; " + std::to_string(source.rowsDelivered) + " of " +
                             std::to_string(source.height()) + " rows delivered");
    // Whatever the new file's geometry, the sink must not have received more than the image
    // described before the change can hold.
    EXPECT_LE(rows.bytes.size(), static_cast<size_t>(source.bitmap.rowStride) * source.height());
    removeFile(name);
}

// A raw graymap whose pixels are all equal, so two files differ only in their geometry. p5(8, 4)
// and p5(4, 8) even have the same length, 32 pixels behind headers of equal size, so a look at the
// file size could not tell them apart.
std::string p5(int width, int height) {
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
           std::string(static_cast<size_t>(width) * height, '\x41');
}

INSTANTIATE_TEST_SUITE_P(Changes, FileChangedBetweenInfoAndLoad,
                         ::testing::Values(Change{"narrower", p5(64, 4), p5(8, 4)},
                                           Change{"wider", p5(8, 4), p5(64, 4)},
                                           Change{"taller", p5(8, 2), p5(8, 4)},
                                           Change{"shorter", p5(8, 4), p5(8, 2)},
                                           Change{"same_size", p5(8, 4), p5(4, 8)}),
                         [](const ::testing::TestParamInfo<Change>& i) { return std::string(i.param.what); });

#ifndef _WIN32
// Names in the order the system gives them, the entries "." and ".." included; a folder that does
// not open gives an empty list.
std::vector<std::string> listFolder(const char* path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir)) names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}
#endif

// A link planted at the temporary file's name, at any moment, redirects no
// write: the filter writes the file the host created, and the host puts in
// place only that file.
class PlantedLink : public KernelFiles {};

TEST_F(PlantedLink, AtTheTemporaryNameRedirectsNothing) {
    const char* samples = std::getenv("PNM_SAMPLES");
    ASSERT_NE(samples, nullptr);
    spill("victim.txt", "mine");
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.prepare("planted.pgm", &error)) << error;
    std::string temporary;
#ifdef _WIN32
    const std::u16string held(output.name());
    // A wchar_t has 16 bits on Windows, so the units can be taken over one by one, surrogates
    // included.
    const std::wstring heldWide(held.begin(), held.end());
    EXPECT_FALSE(DeleteFileW(heldWide.c_str())) << "nobody removes the file while the host holds it";
    EXPECT_FALSE(MoveFileW(heldWide.c_str(), L"moved.tmp")) << "nor renames it";
#else
    // The host names its temporary file only where the folder's file system
    // cannot make unnamed files, as the Windows build always does (checked
    // above); there the one new name in the folder is that file's, and
    // elsewhere the test has nothing to plant a link at.
    for (const std::string& line : listFolder("."))
        if (line.compare(0, 9, ".pnmhost-") == 0) temporary = line;
    if (temporary.empty()) GTEST_SKIP() << "the temporary file has no name until it is complete (O_TMPFILE)";
    // The prefix compared above has 9 characters, which leaves 16 for the rest of the name.
    EXPECT_EQ(temporary.size(), 25u) << "short: a long OUT name still leaves room";
    // The host's file must lose its name first, as symlink fails where a name already exists. The
    // host then holds a file that this name no longer leads to.
    ASSERT_EQ(std::remove(temporary.c_str()), 0);
    ASSERT_EQ(symlink("victim.txt", temporary.c_str()), 0);
#endif
    Converted image;
    convertSample(std::string(samples) + "/p5_16x8_max255.pgm", 8, &image);
    const Outcome o = saveRows(theFilter(), output.name(), &image.target, FMT_PGM_RAW, false, &image.rows, nullptr);
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(slurp("victim.txt"), "mine");
#ifdef _WIN32
    ASSERT_TRUE(output.commit(&error)) << error;
    EXPECT_EQ(slurp("planted.pgm").substr(0, 2), "P5");
#else
    // The commit has to notice that the name now leads elsewhere. Putting the link in place would
    // make planted.pgm a way to victim.txt.
    EXPECT_FALSE(output.commit(&error)) << "the name no longer leads to the file written";
    EXPECT_EQ(error, "its temporary file was replaced while it was written; the file is left as it was");
    EXPECT_EQ(slurp("planted.pgm"), "") << "OUT was not made";
    EXPECT_EQ(slurp("victim.txt"), "mine");
    // The refused commit leaves the link behind, so the test takes it away; remove deletes the
    // link itself and not the file it points to.
    std::remove(temporary.c_str());
#endif
    removeFile("planted.pgm");
    removeFile("victim.txt");
}

} // namespace
