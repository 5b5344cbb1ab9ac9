// What the host tells of a file the filter failed on, from the file's own
// bytes, as a table of files and their messages; and where an image ends,
// what follows it and how many images a file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/host/diagnosis.h"
#include "toolkit/host/rasterExtent.h"

namespace {

class MemoryBytes : public FileBytes {
public:
    explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    size_t readAt(uint64_t offset, uint8_t* to, size_t count) override {
        if (offset >= bytes_.size()) return 0;
        const size_t n = count < bytes_.size() - offset ? count : static_cast<size_t>(bytes_.size() - offset);
        std::memcpy(to, bytes_.data() + offset, n);
        return n;
    }

private:
    std::string bytes_;
};

struct DiagnosisCase {
    const char* what;
    std::string bytes;
    const char* message; // "" when the file is whole
    uint64_t filterRasterOffset = 0; // where the filter's header ended, when it read one
};

std::string raw(const char* header, size_t rasterBytes) { return std::string(header) + std::string(rasterBytes, '\x07'); }

const DiagnosisCase kDiagnoses[] = {
    {"empty file", "", "the file is empty"},
    {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "a PNG file, not PNM"},
    {"JPEG", "\xff\xd8\xff\xe0\0\x10JFIF", "a JPEG file, not PNM"},
    {"GIF", "GIF89a\x01\0\x01\0", "a GIF file, not PNM"},
    {"BMP", "BM\x46\0\0\0", "a BMP file, not PNM"},
    {"TIFF, little-endian", std::string("II*\0\x08\0\0\0", 8), "a TIFF file, not PNM"},
    {"TIFF, big-endian", std::string("MM\0*\0\0\0\x08", 8), "a TIFF file, not PNM"},
    {"PAM", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\1\2",
     "a PAM file (P7), which this filter does not read"},
    {"byte-order mark", "\xef\xbb\xbfP2 1 1 9\n3\n",
     "a UTF-8 byte-order mark (EF BB BF) before the magic number P2; PNM readers want P first"},
    // The mark and a P that ends the file: no digit to name, and none read
    // from behind the file's 4 bytes.
    {"byte-order mark and P alone", "\xef\xbb\xbfP", "no PNM magic number: the file begins with 0xef 0xbb"},
    {"random bytes", "\x01\x9c\xe3", "no PNM magic number: the file begins with 0x01 0x9c"},
    {"text", "hello", "no PNM magic number: the file begins with 0x68 ('h') 0x65 ('e')"},
    {"one byte", "P", "the header ends early: the file ends inside the magic number (byte 0)"},
    {"header ends after the width", "P5\n3", "the header ends early: the file ends right after the width (byte 4)"},
    {"header ends before the maxval", "P5 3 2 ", "the header ends early: the file ends before the maxval (byte 7)"},
    {"graymap header ends after the height", "P5 10 10", "the header ends early: the file ends right after the height (byte 8)"},
    // The header is complete once its last number has begun: the file may
    // end right after it, or in a comment after it; the raster then fails.
    {"file ends right after the maxval", "P5 10 10 255", "the raster ends after 0 of 10 rows: 0 of 100 bytes"},
    {"file ends in a comment after the maxval", "P6 2 1 255#c", "the raster ends after 0 of 1 rows: 0 of 6 bytes"},
    {"raw bitmap ends right after the height", "P4 8 2", "the raster ends after 0 of 2 rows: 0 of 2 bytes"},
    {"ASCII bitmap ends right after the height", "P1 2 2", "the raster ends after 0 of 2 rows: 0 of 4 samples"},
    {"ASCII graymap ends right after the maxval", "P2 2 2 9", "the raster ends after 0 of 2 rows: 0 of 4 samples"},
    {"ASCII pixmap ends in a comment after the maxval", "P3 1 1 9#c", "the raster ends after 0 of 1 rows: 0 of 3 samples"},
    {"zero width ending the file", "P5 0 3 255", "the header declares width 0"},
    {"byte stops the header", "P5\n3 x\n255\n", "byte 0x78 ('x') at offset 5 stops the header: no number where the height should be"},
    {"width 0", "P5 0 3 255\n", "the header declares width 0"},
    {"maxval above 65535", "P5 3 1 70000\n", "the header declares maxval 70000, above 65535"},
    {"height above 2^31-1", "P5 3 2147483648 255\n", "the header's height is above 2147483647"},
    {"raw raster ends early", raw("P5\n400 8\n255\n", 1204),
     "the raster ends after 3 of 8 rows: 1,204 of 3,200 bytes"},
    {"16-bit raw raster ends early", raw("P5 2 2 1000\n", 5), "the raster ends after 1 of 2 rows: 5 of 8 bytes"},
    {"bitmap raster ends early", raw("P4 9 3\n", 5), "the raster ends after 2 of 3 rows: 5 of 6 bytes"},
    {"ASCII raster ends early", "P3 2 2 9\n1 2 3 4 5 6 7 8\n", "the raster ends after 1 of 2 rows: 8 of 12 samples"},
    {"byte stops an ASCII raster", "P2\n2 2\n9\n1 2\n3 z\n",
     "byte 0x7a ('z') at offset 15 stops the ASCII raster in row 2 of 2"},
    {"P1 digits need no blanks", "P1 3 2\n101\n01x", "byte 0x78 ('x') at offset 13 stops the ASCII raster in row 2 of 2"},
    {"whole raw file", raw("P5 3 2 255\n", 6), ""},
    // The filter's comment runs to LF only and takes a blank after it too:
    // its raster begins later than other readers', and is measured there.
    {"comment closed by CR after the maxval", "P5\n2 1\n255#c\r\001\002", "the raster ends after 0 of 1 rows: 0 of 2 bytes", 15},
    {"comment and a blank after the maxval", "P5\n2 1\n255#c\n\n\001\002", "", 14},
    {"comment and a blank, one byte short", "P5\n2 1\n255#c\n\n\001", "the raster ends after 0 of 1 rows: 1 of 2 bytes", 14},
    {"whole ASCII file, last number at the end", "P2 2 1 9\n1 2", ""},
};

class Diagnosis : public testing::TestWithParam<DiagnosisCase> {};

TEST_P(Diagnosis, SaysWhatTheBytesShow) {
    MemoryBytes bytes(GetParam().bytes);
    EXPECT_EQ(diagnoseFile(bytes, GetParam().filterRasterOffset), GetParam().message);
}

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
    uint64_t trailing; // bytes after the first image
    bool anotherImage;
    uint32_t images;
};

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
    ASSERT_EQ(first.status, RasterExtent::COMPLETE);
    const Trailing t = trailingBytes(bytes, first.end);
    EXPECT_EQ(t.bytes, c.trailing);
    EXPECT_EQ(t.anotherImage, c.anotherImage);
    EXPECT_EQ(imageCount(bytes, first.end), c.images);
}

INSTANTIATE_TEST_SUITE_P(Files, Images, testing::ValuesIn(kImages));

TEST(TrailingWarning, NamesTheCountAndASecondImage) {
    EXPECT_EQ(trailingWarning(Trailing{1234, true, false}),
              "1,234 bytes after the image: a second image follows; only the first is read");
    EXPECT_EQ(trailingWarning(Trailing{1, false, false}), "1 byte after the image, not read");
    EXPECT_EQ(trailingWarning(Trailing{65536, false, true}), "at least 65,536 bytes after the image, not read");
    EXPECT_EQ(trailingWarning(Trailing{}), "");
}

} // namespace
