// The host's inputs and outputs as files: names from list files, the
// identity that tells a file rewritten in place from the one first seen,
// the copy of a read-once input, bounded (or refused) by its first bytes,
// and (on Linux) outputs that have no name until they are complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "toolkit/host/fileSystem.h"
#include "toolkit/host/listFile.h"
#include "toolkit/host/streamLimit.h"

namespace {

using Names = std::vector<std::string>;

// Writes the bytes in binary mode, so a "\n" or "\r\n" in a test's text reaches the disk unchanged
// on Windows too. An existing file is cut to nothing first. A failed open ends only this helper:
// the ASSERT returns from here, and the calling test goes on without its file.
void spill(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct ListCase {
    const char* what;
    std::string text;
    // What the list must give, in order and without line ends. Skipped lines leave no empty entry.
    Names names;
};

class ListText : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListText, GivesOneNameALine) {
    Names names;
    std::string problem;
    EXPECT_TRUE(namesOfList(GetParam().text, &names, &problem)) << problem;
    EXPECT_EQ(names, GetParam().names);
    // The same a byte at a time, as blocks may split a list anywhere.
    Names split;
    // The reader adds to `split` through this pointer, so `split` must outlive it and is complete
    // only after end().
    ListReader reader(&split);
    // With one byte a call, a CR and its LF, the bytes of a byte-order mark and the halves of a
    // UTF-16 unit each arrive in separate calls. The reader must therefore carry its state from
    // one call to the next.
    for (char b : GetParam().text) ASSERT_TRUE(reader.feed(&b, 1, &problem)) << problem;
    // end() closes a last line that has no line end. In "a.pgm\r\nb.pgm" nothing in the bytes says
    // that "b.pgm" is complete.
    ASSERT_TRUE(reader.end(&problem)) << problem;
    EXPECT_EQ(split, GetParam().names);
}

// Texts with NULs give their length, because a string built from a plain literal would stop at the
// first NUL. The 14 bytes of the UTF-16LE case are the mark, "a", U+00E9, CR, LF and the surrogate
// pair D83D DE00, which is U+1F600 or F0 9F 98 80 in UTF-8. The length leaves out the literal's
// last LF, so that name also ends without a line end. The last argument makes each `what` a part
// of a test's name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListText,
    ::testing::Values(ListCase{"lf", "a.pgm\nb/c.ppm\n", {"a.pgm", "b/c.ppm"}},
                      ListCase{"crlf_and_no_last_end", "a.pgm\r\nb.pgm", {"a.pgm", "b.pgm"}},
                      ListCase{"empty_lines_skipped", "\n\na.pgm\n\r\n\nb.pgm\n", {"a.pgm", "b.pgm"}},
                      ListCase{"blanks_kept", " a b.pgm \t\n", {" a b.pgm \t"}},
                      ListCase{"byte_order_mark", "\xEF\xBB\xBF" "a.pgm\n", {"a.pgm"}},
                      ListCase{"a_lone_cr_is_part_of_a_name", "a\rb\n", {"a\rb"}},
                      ListCase{"utf16le_mark", std::string("\xFF\xFE" "a\0\xE9\0\r\0\n\0\x3D\xD8\x00\xDE\n\0", 14),
                               {"a\xC3\xA9", "\xF0\x9F\x98\x80"}},
                      ListCase{"utf16be_mark", std::string("\xFE\xFF\0a\0\n\0b", 8), {"a", "b"}},
                      ListCase{"a_line_as_long_as_a_path", std::string(kLongestListLine, 'n') + "\n",
                               {std::string(kLongestListLine, 'n')}},
                      ListCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.what); });

// A line that is not UTF-8: its bytes on POSIX, the ANSI code page's
// reading on Windows. Part of a byte-order mark is such a line.
TEST(ListText, ALineThatIsNotUtf8) {
    Names names;
    std::string problem;
    // The first line starts with FF but goes on with "x", not FE, so it must not switch the reader
    // to UTF-16.
    ASSERT_TRUE(namesOfList("\xFFx\ncaf\xE9\n", &names, &problem)) << problem;
#ifdef _WIN32
    // The skip comes after the list was accepted, so that much is tested under every code page.
    // Only the expected letters depend on 1252, where FF is U+00FF (C3 BF) and E9 is U+00E9 (C3
    // A9).
    if (GetACP() != 1252) GTEST_SKIP() << "the test knows code page 1252 only";
    EXPECT_EQ(names, (Names{"\xC3\xBFx", "caf\xC3\xA9"}));
#else
    EXPECT_EQ(names, (Names{"\xFFx", "caf\xE9"}));
#endif
}

struct RefusedList {
    // `problem` is compared whole, so a change to the wording of a message must be made here too.
    std::string text, problem;
};

TEST(ListText, RefusesALineThatNamesNoFileWithItsNumber) {
    const RefusedList cases[] = {
        {std::string("a.pgm\nb\0c.pgm\n", 14), "line 2 holds a NUL; refused"},
        {std::string("\xFF\xFE" "a\0\n\0\n\0b\0\0\0", 12), "line 3 holds a NUL; refused"},
        {"a\n" + std::string(kLongestListLine + 1, 'n') + "\n",
         "line 2 is longer than the longest path (" + std::to_string(kLongestListLine) + " bytes); refused"},
        {std::string(8 * kLongestListLine, 'n'), // refused before its end
         "line 1 is longer than the longest path (" + std::to_string(kLongestListLine) + " bytes); refused"},
    };
    for (const RefusedList& c : cases) {
        Names names;
        std::string problem;
        ListReader reader(&names);
        // end() runs only if feed() took everything, so a refusal by either one passes the test
        // and `problem` keeps the text of the one that refused.
        EXPECT_FALSE(reader.feed(c.text.data(), c.text.size(), &problem) && reader.end(&problem));
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(ListFiles, ExpandInPlaceBeforeTheLiteralNamesOnly) {
    spill("list1.txt", "x.pgm\ny.pgm\n");
    Names files = {"a.pgm", "@list1.txt", "@", "b.pgm", "@list1.txt"};
    std::string problem;
    // The 4 counts entries as they stood before any expansion: "a.pgm", "@list1.txt", "@" and
    // "b.pgm". The fifth has the same text as the second but lies past the count, so it stays a
    // literal name. A lone "@" names no list and is kept as it is.
    ASSERT_TRUE(expandListFiles(&files, 4, &problem)) << problem;
    EXPECT_EQ(files, (Names{"a.pgm", "x.pgm", "y.pgm", "@", "b.pgm", "@list1.txt"}));
    std::remove("list1.txt");
}

TEST(ListFiles, ANameInAListIsNeverAListItself) {
    // inner.txt is not written here, so expanding the result a second time would look for a
    // missing list and fail the ASSERT below.
    spill("outer.txt", "@inner.txt\n");
    Names files = {"@outer.txt"};
    std::string problem;
    ASSERT_TRUE(expandListFiles(&files, files.size(), &problem)) << problem;
    EXPECT_EQ(files, (Names{"@inner.txt"}));
    std::remove("outer.txt");
}

TEST(ListFiles, AMissingListIsAProblem) {
    Names files = {"@missing.txt"};
    std::string problem;
    EXPECT_FALSE(expandListFiles(&files, files.size(), &problem));
    // The message gives the name without its "@".
    EXPECT_EQ(problem, "the list missing.txt: no such file");
}

// Rewritten in place, same size, same file number, its modification time
// set back as a careful writer (or `touch -r`) would: only the change time
// still tells the versions apart. (The system's clock moves in ticks of a
// few milliseconds; a writer within the tick of the first look stays unseen.)
TEST(FileIdentity, TellsARewriteInPlaceWhoseModificationTimeWasSetBack) {
    const char* name = "inplace.pgm";
    // The header takes 3 + 4 + 4 = 11 bytes, so "ab" is the raster at offsets 11 and 12. Both
    // branches below overwrite exactly these two bytes, which keeps the size at 13.
    spill(name, "P5\n2 1\n255\nab");
    FileIdentity before;
    ASSERT_TRUE(identityOf(name, &before));
    // Lets the clock tick between the first look and the rewrite. Without the wait both could get
    // the same change time, and the last check would fail now and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
#ifdef _WIN32
    // OPEN_EXISTING keeps the file and its index, where creating it anew could give another. The
    // share mode 0 makes the open fail while another handle to the file is open, so identityOf
    // must have closed its own. SetFileTime needs FILE_WRITE_ATTRIBUTES.
    HANDLE h = CreateFileW(L"inplace.pgm", GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written;
    // Taken before the write, which would move it.
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    DWORD put = 0;
    SetFilePointer(h, 11, nullptr, FILE_BEGIN);
    ASSERT_TRUE(WriteFile(h, "cd", 2, &put, nullptr));
    // Must follow the write, or the write would move the time again.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
#else
    struct stat st;
    // Saves the times before anything is written, to be put back below.
    ASSERT_EQ(stat(name, &st), 0);
    // Without O_TRUNC the file keeps its inode and its length, and only the bytes at offset 11
    // change.
    const int fd = open(name, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "cd", 2, 11), 2);
    // futimens takes the access time first and the modification time second.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Comes after the write, which sets the modification time to now. The call can't set the
    // change time: it moves that to the present by itself, which is what the test relies on.
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
#endif
    FileIdentity after;
    ASSERT_TRUE(identityOf(name, &after));
    // These three checks show that the rewrite was hidden as intended. If one of them failed, the
    // inequality at the end would prove nothing about the change time.
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified) << "the modification time was set back";
    EXPECT_NE(after, before) << "the change time moved";
    std::remove(name);
}

struct LimitCase {
    const char* what;
    std::string first;
    // Whether the input ended after `first`, so that no more bytes can come.
    bool ended;
    // The result expected of streamCopyLimit. When false, the text of the refusal is tested and
    // `limit` is ignored.
    bool pnm;
    uint64_t limit;
};

// Each limit is the header's length, the most the raster may take and the look-ahead. "P6 4 2
// 255\n" is 11 bytes and 4 x 2 x 3 = 24 samples of one byte. A maxval of 1000 needs two bytes a
// sample, so 3 x 2 gives 12. Bitmap rows are padded to whole bytes: 9 pixels take 2, two rows 4.
// The huge pixmap's 6 x 2147483647 x 2147483647 bytes exceed 64 bits, so its limit stops at
// UINT64_MAX and does not wrap to a small number. An unfinished header sets no bound yet.
const LimitCase kLimits[] = {
    {"zeros", std::string(8, '\0'), false, false, 0},
    {"PNG", "\x89PNG\r\n", false, false, 0},
    {"P7", "P7\nWIDTH", false, false, 0},
    {"raw pixmap", "P6 4 2 255\n", false, true, 11 + 24 + kStreamLookAhead},
    {"16-bit graymap", "P5 3 2 1000\n", false, true, 12 + 12 + kStreamLookAhead},
    {"raw bitmap", "P4 9 2\n", false, true, 7 + 4 + kStreamLookAhead},
    {"ASCII: 4 x (a digit and a separator) a sample", "P2 3 2 9\n", false, true, 9 + 6 * 2 * 4 + kStreamLookAhead},
    {"ASCII pixmap, maxval of 5 digits", "P3 1 1 65535\n", false, true, 13 + 3 * 6 * 4 + kStreamLookAhead},
    {"plain bitmap", "P1 8 1\n", false, true, 7 + 8 * 2 * 4 + kStreamLookAhead},
    {"16-bit pixmap past 2^64", "P6 2147483647 2147483647 65535\n", false, true, UINT64_MAX},
    {"header not yet complete", "P5 3", false, true, UINT64_MAX},
    {"empty", "", true, true, UINT64_MAX},
};

TEST(StreamLimit, DecidesFromTheFirstBytes) {
    for (const LimitCase& c : kLimits) {
        SCOPED_TRACE(c.what);
        // Starts at 0, which no accepted case expects, so a limit that was not set would show.
        uint64_t limit = 0;
        std::string problem;
        EXPECT_EQ(streamCopyLimit(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size(), c.ended, &limit,
                                  &problem),
                  c.pnm);
        if (c.pnm) EXPECT_EQ(limit, c.limit);
        else EXPECT_NE(problem.find("is not a PNM file: it begins with"), std::string::npos) << problem;
    }
}

// A stream of `head`, then `rest` for ever; each read gives at most `chunk`.
struct EndlessStream {
    std::string head;
    char rest;
    size_t chunk;
    // Counts over all reads, so `head` is given once however the reads divide it.
    uint64_t offered = 0;
    int reads = 0;
    // Gives no end of input for a count above 0, so a copy of this stream ends only by the
    // copier's own decision. If it took no such decision, the test would not return.
    int64_t operator()(uint8_t* to, size_t count) {
        ++reads;
        if (count > chunk) count = chunk;
        for (size_t i = 0; i < count; ++i, ++offered)
            to[i] = static_cast<uint8_t>(offered < head.size() ? head[offered] : rest);
        return static_cast<int64_t>(count);
    }
};

TEST(StreamLimit, JudgesTheFirstTwoBytesAsTheyArrive) {
    // A pipe that gives two bytes and then would wait: no second read.
    EndlessStream gif{"GI", 'F', 2};
    std::string refusal;
    // std::ref hands over this very object, so the reads it counts can be checked afterwards. A
    // copy would keep the count to itself.
    EXPECT_EQ(copyReadOnceInput(std::ref(gif), [](const uint8_t*, size_t) { return true; }, &refusal),
              CopyEnd::REFUSED);
    EXPECT_EQ(gif.reads, 1);
    EXPECT_EQ(refusal, "is not a PNM file: it begins with 0x47 ('G') 0x49 ('I'); not read further");
    // A whole header decides at once too, without waiting for 64 KiB.
    EndlessStream raw{"P5 1 1 255\n", 'x', 11};
    std::string copied;
    EXPECT_EQ(copyReadOnceInput(std::ref(raw),
                                [&](const uint8_t* b, size_t n) {
                                    copied.append(reinterpret_cast<const char*>(b), n);
                                    return true;
                                },
                                &refusal),
              CopyEnd::CUT);
    // 11 bytes of header and one sample make 12. The stream still had more to give, hence CUT and
    // not COPIED.
    EXPECT_EQ(copied.size(), 12 + kStreamLookAhead);
}

TEST(StreamLimit, StopsAnAsciiCopyWhereItsSamplesCanNoLongerFitAndAnyCopyAtTheLimit) {
    size_t written = 0;
    // Holds `written` by reference and adds to it, so each of the three copies below must start
    // from 0.
    const auto count = [&](const uint8_t*, size_t n) {
        written += n;
        return true;
    };
    std::string refusal;
    EndlessStream ascii{"P2 1 1 255\n1 ", '\0', 1 << 20};
    EXPECT_EQ(copyReadOnceInput(std::ref(ascii), count, &refusal), CopyEnd::CUT);
    // The header is 11 bytes. One sample of up to 3 digits and a separator is 4, times the
    // allowance of 4 gives 16.
    EXPECT_EQ(written, 11 + 4 * 4 + kStreamLookAhead);
    // A raw header declaring 2^31 x 2^31 bytes: cut at the copy limit, refused.
    written = 0;
    EndlessStream raw{"P5 2147483647 2147483647 255\n", '\0', 1 << 20};
    EXPECT_EQ(copyReadOnceInput(std::ref(raw), count, &refusal, 3 << 20), CopyEnd::REFUSED);
    // An upper bound only: how much was written before the refusal is left open.
    EXPECT_LE(written, size_t{3} << 20);
    EXPECT_EQ(refusal, "is longer than the copy limit of 3,145,728 bytes for an input read once (PNMHOST_COPY_LIMIT "
                       "raises it); not read further");
    // An input of exactly the limit is copied whole.
    written = 0;
    // 11 + 4 = 15 bytes, passed below as the copy limit too. Reaching the limit is no reason to
    // refuse, going past it is.
    std::string image = "P5 2 2 255\n" + std::string(4, '\1');
    size_t at = 0;
    EXPECT_EQ(copyReadOnceInput(
                  [&](uint8_t* to, size_t n) -> int64_t {
                      // Once `at` reaches the size, k is 0, which tells the copier that the input
                      // has ended.
                      const size_t k = std::min(n, image.size() - at);
                      std::memcpy(to, image.data() + at, k);
                      at += k;
                      return static_cast<int64_t>(k);
                  },
                  count, &refusal, image.size()),
              CopyEnd::COPIED);
    EXPECT_EQ(written, image.size());
}

TEST(StreamLimit, RefusesAnImageLargerThanTheCopysFolderHoldsBeforeCopying) {
    size_t written = 0;
    std::string refusal;
    EndlessStream ascii{"P2 3 1 255\n", '1', 1 << 20}; // at least "1 1 1": 5 bytes
    EXPECT_EQ(copyReadOnceInput(std::ref(ascii), [&](const uint8_t*, size_t n) { return (written += n), true; },
                                &refusal, kDefaultCopyLimit, 15),
              CopyEnd::REFUSED);
    // The refusal comes from the header alone, before the first call of the writer, so no partial
    // copy uses up the folder's space.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(refusal, "declares an image of at least 16 bytes, more than the temporary folder can hold (15 bytes); "
                       "not copied");
    // The same 11 + 5 = 16 bytes against a folder of 16: an exact fit is accepted. The zeros that
    // follow never end, so the copy is CUT.
    EndlessStream fits{"P2 3 1 255\n1 1 1\n", '\0', 1 << 20};
    EXPECT_EQ(copyReadOnceInput(std::ref(fits), [&](const uint8_t*, size_t n) { return (written += n), true; },
                                &refusal, kDefaultCopyLimit, 16),
              CopyEnd::CUT);
}

TEST(StreamLimit, ReadsTheCopyLimitAsASize) {
    // The suffixes are powers of 1024, so "64K" is 65536. 2 << 30 would overflow an int, hence the
    // uint64_t.
    const std::pair<const char*, uint64_t> sizes[] = {
        {"0", 0}, {"4096", 4096}, {"64K", 64 << 10}, {"3m", 3 << 20}, {"2G", uint64_t{2} << 30},
        {"18446744073709551615", UINT64_MAX}};
    for (const auto& c : sizes) {
        // Not 0, so that the case "0" shows the value was really written.
        uint64_t limit = 1;
        EXPECT_TRUE(parseCopyLimit(c.first, &limit)) << c.first;
        EXPECT_EQ(limit, c.second) << c.first;
    }
    // The last two are both 2^64, one above the largest value: once as plain digits and once as
    // 2^34 times 2^30, where the digits fit and only the multiplication overflows.
    for (const char* bad : {"", "G", "12T", "1 G", "-1", "18446744073709551616", "17179869184G"}) {
        uint64_t limit = 7;
        EXPECT_FALSE(parseCopyLimit(bad, &limit)) << bad;
        // A refused text leaves the caller's value as it was, so a default set beforehand
        // survives.
        EXPECT_EQ(limit, 7u);
    }
}

TEST(StreamLimit, CopiesNoMoreThanTheHeaderDeclares) {
    const std::string image = "P5 2 2 255\n" + std::string(4, '\1');
    uint64_t offered = 0;
    std::string copied, refusal;
    // An endless device: an image, then zeros for ever.
    const CopyEnd end = copyReadOnceInput(
        [&](uint8_t* to, size_t count) -> int64_t {
            // `offered` goes on across calls, so the image comes once and zeros fill the rest of
            // every block.
            for (size_t i = 0; i < count; ++i, ++offered)
                to[i] = offered < image.size() ? static_cast<uint8_t>(image[offered]) : 0;
            return static_cast<int64_t>(count);
        },
        [&](const uint8_t* bytes, size_t count) {
            copied.append(reinterpret_cast<const char*>(bytes), count);
            return true;
        },
        &refusal);
    EXPECT_EQ(end, CopyEnd::CUT);
    // The image is 11 + 4 = 15 bytes. The look-ahead after it is copied zeros, so a copy may be
    // longer than its image.
    EXPECT_EQ(copied.size(), image.size() + kStreamLookAhead);
    EXPECT_EQ(copied.compare(0, image.size(), image), 0);
}

#ifndef _WIN32
// Gives the names in the order readdir finds them, which is not sorted. A folder that can't be
// opened gives an empty list, the same as an empty folder.
Names listFolder(const char* path) {
    Names names;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Until commit() the output has no name in its folder, so nothing of it
// outlives a host killed meanwhile; once committed only OUT is there.
class UnnamedOutput : public ::testing::Test {
protected:
    // A folder left by a run that was broken off is used again.
    void SetUp() override { ASSERT_EQ(mkdir(kFolder, 0700) == 0 || errno == EEXIST, true); }
    void TearDown() override {
        // rmdir removes only an empty folder, so whatever a failed or skipped test left must go
        // first.
        for (const std::string& n : listFolder(kFolder)) unlink((std::string(kFolder) + "/" + n).c_str());
        rmdir(kFolder);
    }
    // The tests spell the paths "unnamed/out.pgm" out, so a new name must be set there too.
    static constexpr const char* kFolder = "unnamed";
};

TEST_F(UnnamedOutput, HasNoNameUntilCommitted) {
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.prepare("unnamed/out.pgm", &error)) << error;
    // Must be taken between prepare() and commit(), while the output is open but not yet named.
    const Names during = listFolder(kFolder);
    ASSERT_NE(output.file(), kNoHostFile);
    ASSERT_EQ(write(static_cast<int>(output.file()), "P5\n1 1\n255\n\x7f", 12), 12);
    // Where the output already shows a name, the promise can't be tested. The skip waits until the
    // handle and the write were checked, as these hold either way.
    if (!during.empty()) GTEST_SKIP() << "this file system has no unnamed files: " << during[0];
    ASSERT_TRUE(output.commit(&error)) << error;
    EXPECT_EQ(listFolder(kFolder), Names{"out.pgm"});
    struct stat st;
    ASSERT_EQ(stat("unnamed/out.pgm", &st), 0);
    EXPECT_EQ(st.st_size, 12);
}

TEST_F(UnnamedOutput, LeavesNothingWhenDiscarded) {
    {
        // Leaving this block destroys the output without a commit(), and that is the discard being
        // tested.
        OutputFile output;
        std::string error;
        ASSERT_TRUE(output.prepare("unnamed/out.pgm", &error)) << error;
        ASSERT_EQ(write(static_cast<int>(output.file()), "P5", 2), 2);
    }
    // Needs no skip: an output that had a name meanwhile must be gone as well.
    EXPECT_EQ(listFolder(kFolder), Names{});
}
#endif

} // namespace
