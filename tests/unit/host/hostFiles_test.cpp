// The host's inputs and outputs as files: names from list files, the
// identity that tells a file rewritten in place from the one first seen,
// and (on Linux) outputs that have no name until they are complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

namespace {

using Names = std::vector<std::string>;

void spill(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct ListCase {
    const char* what;
    std::string text;
    Names names;
};

class ListText : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListText, GivesOneNameALine) { EXPECT_EQ(namesOfList(GetParam().text), GetParam().names); }

INSTANTIATE_TEST_SUITE_P(
    Lists, ListText,
    ::testing::Values(ListCase{"lf", "a.pgm\nb/c.ppm\n", {"a.pgm", "b/c.ppm"}},
                      ListCase{"crlf_and_no_last_end", "a.pgm\r\nb.pgm", {"a.pgm", "b.pgm"}},
                      ListCase{"empty_lines_skipped", "\n\na.pgm\n\r\n\nb.pgm\n", {"a.pgm", "b.pgm"}},
                      ListCase{"blanks_kept", " a b.pgm \t\n", {" a b.pgm \t"}},
                      ListCase{"byte_order_mark", "\xEF\xBB\xBF" "a.pgm\n", {"a.pgm"}},
                      ListCase{"a_lone_cr_is_part_of_a_name", "a\rb\n", {"a\rb"}},
                      ListCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.what); });

TEST(ListFiles, ExpandInPlaceBeforeTheLiteralNamesOnly) {
    spill("list1.txt", "x.pgm\ny.pgm\n");
    Names files = {"a.pgm", "@list1.txt", "@", "b.pgm", "@list1.txt"};
    std::string problem;
    ASSERT_TRUE(expandListFiles(&files, 4, &problem)) << problem;
    EXPECT_EQ(files, (Names{"a.pgm", "x.pgm", "y.pgm", "@", "b.pgm", "@list1.txt"}));
    std::remove("list1.txt");
}

TEST(ListFiles, ANameInAListIsNeverAListItself) {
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
    EXPECT_EQ(problem, "the list missing.txt: no such file");
}

// Rewritten in place, same size, same file number, its modification time
// set back as a careful writer (or `touch -r`) would: only the change time
// still tells the versions apart. (The system's clock moves in ticks of a
// few milliseconds; a writer within the tick of the first look stays unseen.)
TEST(FileIdentity, TellsARewriteInPlaceWhoseModificationTimeWasSetBack) {
    const char* name = "inplace.pgm";
    spill(name, "P5\n2 1\n255\nab");
    FileIdentity before;
    ASSERT_TRUE(identityOf(name, &before));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
#ifdef _WIN32
    HANDLE h = CreateFileW(L"inplace.pgm", GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written;
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    DWORD put = 0;
    SetFilePointer(h, 11, nullptr, FILE_BEGIN);
    ASSERT_TRUE(WriteFile(h, "cd", 2, &put, nullptr));
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
#else
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    const int fd = open(name, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "cd", 2, 11), 2);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
#endif
    FileIdentity after;
    ASSERT_TRUE(identityOf(name, &after));
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified) << "the modification time was set back";
    EXPECT_NE(after, before) << "the change time moved";
    std::remove(name);
}

#ifndef _WIN32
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
    void SetUp() override { ASSERT_EQ(mkdir(kFolder, 0700) == 0 || errno == EEXIST, true); }
    void TearDown() override {
        for (const std::string& n : listFolder(kFolder)) unlink((std::string(kFolder) + "/" + n).c_str());
        rmdir(kFolder);
    }
    static constexpr const char* kFolder = "unnamed";
};

TEST_F(UnnamedOutput, HasNoNameUntilCommitted) {
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.prepare("unnamed/out.pgm", &error)) << error;
    const Names during = listFolder(kFolder);
    ASSERT_NE(output.file(), kNoHostFile);
    ASSERT_EQ(write(static_cast<int>(output.file()), "P5\n1 1\n255\n\x7f", 12), 12);
    if (!during.empty()) GTEST_SKIP() << "this file system has no unnamed files: " << during[0];
    ASSERT_TRUE(output.commit(&error)) << error;
    EXPECT_EQ(listFolder(kFolder), Names{"out.pgm"});
    struct stat st;
    ASSERT_EQ(stat("unnamed/out.pgm", &st), 0);
    EXPECT_EQ(st.st_size, 12);
}

TEST_F(UnnamedOutput, LeavesNothingWhenDiscarded) {
    {
        OutputFile output;
        std::string error;
        ASSERT_TRUE(output.prepare("unnamed/out.pgm", &error)) << error;
        ASSERT_EQ(write(static_cast<int>(output.file()), "P5", 2), 2);
    }
    EXPECT_EQ(listFolder(kFolder), Names{});
}
#endif

} // namespace
