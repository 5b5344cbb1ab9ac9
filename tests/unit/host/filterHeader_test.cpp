// The host's copy of the filter's header grammar against the filter's own
// reader: on every header of the samples, the fuzz seeds and regression
// cases and a table of hard cases, and on every prefix of each (the file
// cut there), both give the same result, numbers and raster offset, and a
// header that fails stops where the reader leaves its handle.
// Natively only: the cross-built host tests reach the filter through its
// DLL, which exports no hook.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/host/filterHeader.h"

#ifndef _WIN32
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "kernel/kernel.h"
#include "pnm/hooks.h"
#endif

namespace {

#ifndef _WIN32

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
    closedir(dir);
    return files;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Headers whose reading turns on one byte of the grammar.
const char* const kHard[] = {
    "P5\n# c\n10 20\n255\n", "P5 10 10 255", "P6\r\n4 2\r\n65535\r\n", "P5 2 2\n\n\n255\n", "P5 2 2\r\n\r\n255\r\n",
    "P5 2 2\n", "P1 3  2\n", "P2 4  4 15\n", "P2 1#x\n0 5 9\n", "P5 2 2 25#c\n7", "P510 10 255\n", "P3", "", "P",
    "p5 1 1 1\n", "P0", "P7 1 1\n", "P2 1O 10 255", "P2 -1 1 1", "P2 3\v2 9\n", "P2 3\f2 9\n", "P2 4\xff" "5 9\n",
    "P2 2147483647 1 65535\n", "P2 2147483648 1 9\n", "P2 3 2 65536\n", "P2 3 2 65535#", "P2\n3 3X\n",
    "P2\n3 2\n 255\n0 1 2 3 4 5\n", "P5\n2 2\r\n\r\n255\n", "P5 #\r1 1 255\n300 300 255\n", "P4 8 2", "P4 8 2#c",
    "P2 3 2 #c", "P2 3 2 9#c\r\n", "P4\n#a\n#b\n3 1\n\x80", "P2 #a long comment",
};

// The reader's result, record and final position on the same bytes,
// through the kernel on a file; the position is the bytes it took, after a
// failure those up to where it stopped.
struct Reading {
    int32_t result = 0;
    ImageHeader header{};
    int64_t position = -1;
};

Reading readerOn(const std::string& bytes) {
    const char* path = "filter_header_case.pnm";
    std::FILE* f = std::fopen(path, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    Reading r;
    const FltHandle file = hostOpen(u"filter_header_case.pnm", OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) return r;
    {
        std::vector<uint8_t> block(FILE_BLOCK_BYTES);
        FileReader in;
        if (startReading(&in, file, block.data(), FILE_BLOCK_BYTES)) {
            r.result = readHeader(&in, &r.header);
            r.position = bytesTaken(&in);
        }
    }
    hostClose(file);
    std::remove(path);
    return r;
}

// Where the reader's handle stands after the copy's reading.
int64_t positionAfter(const FilterHeader& h, size_t size) {
    switch (h.result) {
    case RESULT_OK: return static_cast<int64_t>(h.end);
    case RESULT_HEADER_SYNTAX: return static_cast<int64_t>(h.end) + 1; // just behind the byte
    case RESULT_BAD_FORMAT: return 2;                                  // the magic was read whole
    default: return static_cast<int64_t>(size < 2 ? size : h.end);
    }
}

TEST(FilterHeader, ReadsAsTheFiltersReader) {
    std::vector<std::string> cases(std::begin(kHard), std::end(kHard));
    for (const char* folder : {"toolkit/samples", "fuzz/corpus/load_fuzz", "fuzz/regressions/load_fuzz"})
        for (const std::string& path : filesIn(std::string(PNM_SOURCE_DIR) + "/" + folder))
            cases.push_back(contents(path));
    ASSERT_GT(cases.size(), std::size(kHard) + 20) << "the corpora were not found under " << PNM_SOURCE_DIR;
    size_t compared = 0;
    for (const std::string& file : cases) {
        // The whole file, and every cut within its first 80 bytes.
        const size_t cuts = file.size() < 80 ? file.size() : 80;
        for (size_t size = 0; size <= cuts; ++size) {
            const std::string bytes = size == cuts ? file : file.substr(0, size);
            SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)) + " (" + std::to_string(bytes.size()) + " bytes)");
            const Reading want = readerOn(bytes);
            const FilterHeader got =
                readFilterHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
            ASSERT_EQ(got.result, want.result);
            EXPECT_EQ(positionAfter(got, bytes.size()), want.position);
            EXPECT_FALSE(got.undecided);
            if (want.result == RESULT_OK) {
                EXPECT_EQ(got.type, want.header.pnmType);
                EXPECT_EQ(got.width, static_cast<uint32_t>(want.header.width));
                EXPECT_EQ(got.height, static_cast<uint32_t>(want.header.height));
                EXPECT_EQ(got.maxval, static_cast<uint32_t>(want.header.maxValue));
                EXPECT_EQ(got.end, static_cast<uint64_t>(want.header.dataOffset));
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, cases.size());
}
#endif

// A prefix that ends inside the header leaves the reading undecided; one
// that holds the whole header decides it.
TEST(FilterHeader, PrefixesDecideOnlyWhatTheyHold) {
    const std::string header = "P5 #\r1 1 255\n300 300 255\n";
    const auto read = [&](size_t size) {
        return readFilterHeader(reinterpret_cast<const uint8_t*>(header.data()), size, false);
    };
    EXPECT_TRUE(read(12).undecided);
    const FilterHeader h = read(header.size());
    EXPECT_FALSE(h.undecided);
    EXPECT_EQ(h.result, RESULT_OK);
    EXPECT_EQ(h.width, 300u);
    EXPECT_EQ(h.height, 300u);
    EXPECT_EQ(h.maxval, 255u);
    EXPECT_EQ(h.end, header.size());
}

} // namespace
