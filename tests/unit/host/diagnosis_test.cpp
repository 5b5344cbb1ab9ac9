// What the host tells of a file the filter failed on, from the file's own
// bytes, as a table of files and their messages, each held to what the real
// filter does with the file: where fltInfo's reader stopped, how many rows
// fltLoad delivered; and where an image ends, what follows it and how many
// images a file holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "toolkit/host/diagnosis.h"
#include "toolkit/host/image.h"
#include "toolkit/host/platform.h"
#include "toolkit/host/rasterExtent.h"
#include "toolkit/host/text.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

// The bytes of a string, as a file's.
struct MemoryBytes : BufferBytes {
    // Takes the length from the string and not from a terminator, so NUL bytes inside a file, as
    // in the TIFF headers below, count as bytes.
    explicit MemoryBytes(const std::string& bytes)
        : BufferBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
};

// kHeader: the filter's header reader fails; else the rows fltLoad delivers
// before it fails, or, with kWhole, all of them.
constexpr int kHeader = -1;
// Both markers are negative, so neither can be mistaken for a count of delivered rows, which may
// be 0.
constexpr int kWhole = -2;

// One file with what must be said of it. Each entry runs through both Diagnosis tests: first the
// message from the bytes alone, then the same bytes on disk through the filter.
struct DiagnosisCase {
    // Also the source of the test's name, so two entries must differ in more than punctuation.
    const char* what;
    std::string bytes;
    // The bare message. The result label before it and the count of delivered rows behind it are
    // added by the test that runs the filter.
    const char* message; // "" when the file is whole
    // kHeader, kWhole or a count of complete rows; a row that is only partly there is not counted.
    int rows;
};

// Builds a raw file whose raster length is chosen freely, to cut it inside a row. With a 400-byte
// row, 1204 bytes make 3 rows and 4 bytes over; 9 bitmap columns take 2 bytes a row, so 5 bytes
// make 2 rows. The fill byte 7 is neither a digit nor whitespace, so it can't be read as more of
// the header.
std::string raw(const char* header, size_t rasterBytes) { return std::string(header) + std::string(rasterBytes, '\x07'); }

// Offsets in the messages count from 0, while "(byte N)" is the number of bytes read when the file
// ended: "P5 3 2 " has 7 bytes and ends at byte 7. A plain literal stops at its first NUL, so the
// PNG entry holds just the 8 bytes before it; the TIFF entries give their length because a NUL is
// among their first four bytes. Messages are compared whole, so a change of wording in the host
// must be made here too.
const DiagnosisCase kDiagnoses[] = {
    {"empty file", "", "the file is empty", kHeader},
    {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "a PNG file, not PNM", kHeader},
    {"JPEG", "\xff\xd8\xff\xe0\0\x10JFIF", "a JPEG file, not PNM", kHeader},
    {"GIF", "GIF89a\x01\0\x01\0", "a GIF file, not PNM", kHeader},
    {"BMP", "BM\x46\0\0\0", "a BMP file, not PNM", kHeader},
    {"TIFF, little-endian", std::string("II*\0\x08\0\0\0", 8), "a TIFF file, not PNM", kHeader},
    {"TIFF, big-endian", std::string("MM\0*\0\0\0\x08", 8), "a TIFF file, not PNM", kHeader},
    {"PAM", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\1\2",
     "a PAM file (P7), which this filter does not read", kHeader},
    {"byte-order mark", "\xef\xbb\xbfP2 1 1 9\n3\n",
     "a UTF-8 byte-order mark (EF BB BF) before the magic number P2; PNM readers want P first", kHeader},
    {"random bytes", "\x01\x9c\xe3", "no PNM magic number: the file begins with 0x01 0x9c", kHeader},
    {"text", "hello", "no PNM magic number: the file begins with 0x68 ('h') 0x65 ('e')", kHeader},
    {"one byte", "P", "the header ends early: the file ends inside the magic number (byte 1)", kHeader},
    {"header ends after the width", "P5\n3", "the header ends early: the file ends right after the width (byte 4)", kHeader},
    {"header ends before the width", "P5 \n", "the header ends early: the file ends before the width (byte 4)", kHeader},
    {"header ends before the maxval", "P5 3 2 ", "the header ends early: the file ends before the maxval (byte 7)", kHeader},
    {"header ends in the LF run", "P5 3 2\n\n", "the header ends early: the file ends before the maxval (byte 8)", kHeader},
    {"graymap header ends after the height", "P5 10 10", "the header ends early: the file ends right after the height (byte 8)", kHeader},
    {"header ends in a comment", "P2 3 2 #c", "the header ends early: the file ends in a comment before the maxval (byte 9)", kHeader},
    {"header ends in a comment in the width", "P2 3#c", "the header ends early: the file ends in a comment after the width (byte 6)", kHeader},
    // The header is complete once its last number has a digit: the file may
    // end right after it, or in a comment after it; the raster then fails.
    {"file ends right after the maxval", "P5 10 10 255", "the raster ends after 0 of 10 rows: 0 of 100 bytes", 0},
    {"file ends in a comment after the maxval", "P6 2 1 255#c", "the raster ends after 0 of 1 rows: 0 of 6 bytes", 0},
    {"raw bitmap ends right after the height", "P4 8 2", "the raster ends after 0 of 2 rows: 0 of 2 bytes", 0},
    {"ASCII bitmap ends right after the height", "P1 2 2", "the raster ends after 0 of 2 rows: 0 of 4 samples", 0},
    {"ASCII graymap ends right after the maxval", "P2 2 2 9", "the raster ends after 0 of 2 rows: 0 of 4 samples", 0},
    {"ASCII pixmap ends in a comment after the maxval", "P3 1 1 9#c", "the raster ends after 0 of 1 rows: 0 of 3 samples", 0},
    // The byte where the filter's header grammar stops, not other readers'.
    {"byte stops the height", "P5\n3 x\n255\n", "byte 0x78 ('x') at offset 5 stops the header: no number where the height should be", kHeader},
    {"byte ends the height's digits", "P2\n3 3X\n", "byte 0x58 ('X') at offset 6 stops the header: this filter wants whitespace after the height", kHeader},
    {"byte ends the maxval's digits", "P2 3 2 9x1 2 3 4 5 6\n", "byte 0x78 ('x') at offset 8 stops the header: this filter wants whitespace after the maxval", kHeader},
    {"VT before the width", "P2\v3 2 9\n", "byte 0x0b at offset 2 stops the header: no number where the width should be", kHeader},
    {"FF ends the width", "P2 3\f2 9\n", "byte 0x0c at offset 4 stops the header: this filter wants whitespace after the width", kHeader},
    {"maxval above 65535", "P5 3 1 70000\n", "the header declares maxval 70000, above 65535", kHeader},
    {"height above 2^31-1", "P5 3 2147483648 255\n", "the header's height is above 2147483647", kHeader},
    {"raw raster ends early", raw("P5\n400 8\n255\n", 1204), "the raster ends after 3 of 8 rows: 1,204 of 3,200 bytes", 3},
    {"16-bit raw raster ends early", raw("P5 2 2 1000\n", 5), "the raster ends after 1 of 2 rows: 5 of 8 bytes", 1},
    {"bitmap raster ends early", raw("P4 9 3\n", 5), "the raster ends after 2 of 3 rows: 5 of 6 bytes", 2},
    {"ASCII raster ends early", "P3 2 2 9\n1 2 3 4 5 6 7 8\n", "the raster ends after 1 of 2 rows: 8 of 12 samples", 1},
    {"byte stops an ASCII raster", "P2\n2 2\n9\n1 2\n3 z\n", "byte 0x7a ('z') at offset 15 stops the ASCII raster in row 2 of 2", 1},
    {"comment in an ASCII raster", "P2\n2 2\n9\n1 2\n# c\n3 4\n",
     "byte 0x23 ('#') at offset 13 stops the ASCII raster in row 2 of 2: a comment, which other readers skip and this "
     "filter's raster reader does not", 1},
    {"last number ends the file", "P2\n3 1\n9\n1 2 3",
     "the file ends inside the last number (byte 14): this filter takes a number only with whitespace after it, "
     "other readers take it without", 0},
    {"last number of a pixmap ends the file", "P3 1 2 9\n1 2 3\n4 5 6",
     "the file ends inside the last number (byte 20): this filter takes a number only with whitespace after it, "
     "other readers take it without", 1},
    // P1: the filter skips every byte but the digits 0 and 1.
    {"P1 skips a letter", "P1\n3 1\n0x1\n",
     "the raster ends after 0 of 1 rows: 2 of 3 samples (1 byte neither 0, 1 nor whitespace skipped, the first 0x78 ('x') at offset 8)", 0},
    {"P1 digits need no blanks", "P1 3 2\n101\n01x", 
     "the raster ends after 1 of 2 rows: 5 of 6 samples (1 byte neither 0, 1 nor whitespace skipped, the first 0x78 ('x') at offset 13)", 1},
    {"P1 with a letter, whole", "P1 3 1\n1x01\n", "", kWhole},
    {"whole raw file", raw("P5 3 2 255\n", 6), "", kWhole},
    {"whole ASCII file", "P2 2 1 9\n1 2\n", "", kWhole},
    // The filter's comment runs to LF only and takes a blank after it too:
    // its raster begins later than other readers', and is measured there.
    {"comment closed by CR after the maxval", "P5\n2 1\n255#c\r\001\002", "the raster ends after 0 of 1 rows: 0 of 2 bytes", 0},
    {"comment and a blank after the maxval", "P5\n2 1\n255#c\n\n\001\002", "", kWhole},
    {"comment and a blank, one byte short", "P5\n2 1\n255#c\n\n\001", "the raster ends after 0 of 1 rows: 1 of 2 bytes", 0},
};

// Holds no state; it ties the two tests below to the one table, so that neither can cover a file
// the other misses.
class Diagnosis : public testing::TestWithParam<DiagnosisCase> {};

TEST_P(Diagnosis, SaysWhatTheBytesShow) {
    MemoryBytes bytes(GetParam().bytes);
    // Works from memory, without the filter. A whole file must give the empty string, which is how
    // the host says that it found nothing wrong.
    EXPECT_EQ(diagnoseFile(bytes), GetParam().message);
}

// A sink that keeps nothing.
struct NoSink : RowSink {
    // Both methods accept everything, so the sink never gives loadRows a reason to stop, and a
    // failure there comes from reading the file.
    int32_t begin(const SourceImage&) override { return RESULT_OK; }
    int32_t rows(const uint8_t*, int32_t, int32_t) override { return RESULT_OK; }
};

// The same file through the real filter: the message is the host's, and
// the stop it names is the filter's.
TEST_P(Diagnosis, NamesTheFiltersOwnStop) {
    const DiagnosisCase& c = GetParam();
    FilterEntries filter{};
    std::string error;
    ASSERT_TRUE(loadFilter(&filter, &error)) << error;
    const std::string path = "diagnosis_case.pnm";
    // The name is the same for each case; "wb" empties whatever a case that stopped halfway left
    // behind.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    // Closed before the file is opened again, since buffered bytes might otherwise not be on disk
    // yet and the filter would see a shorter file.
    std::fclose(f);
    InputFile input;
    ASSERT_TRUE(input.open(path, &error)) << error;

    // Where fltInfo's reader left its handle.
    const FltHandle file = hostOpen(input.name().c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    ASSERT_NE(file, FLT_NO_HANDLE);
    FileInfoRecord info{};
    LoadOptions options{};
    options.pageNumber = 1;
    InfoRequest request{};
    request.fileHandle = file;
    request.fileInfo = &info;
    request.options = &options;
    const int32_t result = filter.info(&request);
    // A seek by 0 moves nothing and returns the current position. It has to come after the info
    // call and before the close, as the position belongs to this handle.
    const int64_t position = hostSeek64(file, 0, SEEK_FROM_CURRENT);
    hostClose(file);

    SourceImage source;
    Outcome o = describeSource(filter, input, &source);
    // The header cases end here: no rows are asked for, and the message carries the label of the
    // very result that the info call returned.
    if (c.rows == kHeader) {
        EXPECT_NE(result, RESULT_OK);
        EXPECT_EQ(o.message, resultLabel(result) + ": " + c.message);
        std::smatch m;
        // A named string, because the match keeps iterators into the text it searched and m[1] is
        // read afterwards.
        const std::string message = c.message;
        // For "P5\n3 x\n255\n" the message names offset 5 and the handle stands at 6. Header
        // messages that fit neither pattern, such as a wrong magic number or a maxval of 70000,
        // are held to the result and the text only.
        if (std::regex_search(message, m, std::regex("at offset ([0-9]+) stops the header")))
            EXPECT_EQ(position, std::stoll(m[1]) + 1); // the reader read the byte, and stopped
        // Here nothing is added: the reader took all the bytes there were, so "P5\n3" leaves the
        // handle at 4, the number in the message.
        if (std::regex_search(message, m, std::regex("header ends early.*\\(byte ([0-9]+)\\)")))
            EXPECT_EQ(position, std::stoll(m[1]));
    } else {
        // The info call must succeed even if the raster is cut or missing, as in "P5 10 10 255";
        // such a file fails only when its rows are loaded.
        ASSERT_EQ(result, RESULT_OK) << o.message;
        ASSERT_TRUE(o.ok) << o.message;
        NoSink sink;
        o = loadRows(filter, input, &source, &sink, nullptr);
        if (c.rows == kWhole) {
            EXPECT_TRUE(o.ok) << o.message;
        } else {
            // Compares the rows the filter handed over with the table, while the message below has
            // its own count, worked out from the bytes; the two must agree. The 1204-byte file
            // ends in "; 3 of 8 rows delivered".
            EXPECT_EQ(source.rowsDelivered, static_cast<uint32_t>(c.rows));
            EXPECT_EQ(o.message, resultLabel(RESULT_BAD_FORMAT) + ": " + c.message + "; " + std::to_string(c.rows) +
                                     " of " + std::to_string(info.height) + " rows delivered");
        }
    }
    removeFile(path);
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore: "TIFF, big-endian" gives "TIFF__big_endian".
INSTANTIATE_TEST_SUITE_P(Files, Diagnosis, testing::ValuesIn(kDiagnoses),
                         [](const testing::TestParamInfo<DiagnosisCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ? *c : '_';
                             return name;
                         });

struct ImagesCase {
    const char* what;
    std::string bytes;
    // Whitespace alone counts as 0, but whitespace before other bytes is counted with them: behind
    // kAscii come its newline and the 15 bytes of kRaw, 16 in all.
    uint64_t trailing; // bytes after the first image
    bool anotherImage;
    // Includes the first image, and also a last one whose raster is cut short.
    uint32_t images;
};

// Must stand above kImages, which is built from both strings when the program starts, in the order
// of definition.
const std::string kRaw = raw("P5 2 2 255\n", 4);     // 15 bytes
const std::string kAscii = "P2 2 1 9\n1 2\n";        // the image ends at byte 12

const ImagesCase kImages[] = {
    {"one raw image", kRaw, 0, false, 1},
    {"a final newline is no image", kRaw + "\n\n", 0, false, 1},
    {"two raw images", kRaw + kRaw, 15, true, 2},
    {"three, the last cut short", kRaw + kRaw + kRaw.substr(0, 13), 28, true, 3},
    {"ASCII then raw", kAscii + kRaw, 16, true, 2},
    {"junk after the image", kRaw + "xyz", 3, false, 1},
};

class Images : public testing::TestWithParam<ImagesCase> {};

TEST_P(Images, AfterTheFirst) {
    const ImagesCase& c = GetParam();
    MemoryBytes bytes(c.bytes);
    const StandardHeader header =
        readStandardHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), true);
    const RasterExtent first = rasterExtent(bytes, layoutOf(header, 0));
    // Stops the test here if the first image is not whole, as its end is the starting point of
    // both calls below.
    ASSERT_EQ(first.status, RasterExtent::COMPLETE);
    const Trailing t = trailingBytes(bytes, first.end);
    EXPECT_EQ(t.bytes, c.trailing);
    EXPECT_EQ(t.anotherImage, c.anotherImage);
    // Counts on from the end of the first image and includes that one, so with nothing behind it
    // the result is 1.
    EXPECT_EQ(imageCount(bytes, first.end), c.images);
}

// Without a name function these tests are numbered from 0 in the order of the table.
INSTANTIATE_TEST_SUITE_P(Files, Images, testing::ValuesIn(kImages));

// The third field of Trailing turns the count into a lower bound, "at least". A second image
// changes the ending of the sentence, one byte takes the singular, and no bytes give no warning at
// all.
TEST(TrailingWarning, NamesTheCountAndASecondImage) {
    EXPECT_EQ(trailingWarning(Trailing{1234, true, false}),
              "1,234 bytes after the image: a second image follows; only the first is read");
    EXPECT_EQ(trailingWarning(Trailing{1, false, false}), "1 byte after the image, not read");
    EXPECT_EQ(trailingWarning(Trailing{65536, false, true}), "at least 65,536 bytes after the image, not read");
    EXPECT_EQ(trailingWarning(Trailing{}), "");
}

} // namespace
