// Files saved by fltSave, read back by real PNM readers: netpbm's pamfile,
// pnmtopnm -plain and pnmtoplainpnm, and ImageMagick. Each must accept the
// file and see the same pixels, allowing for the bitmap's conventions (a
// bitmap bit of 1 is white, a 0 in the file) and ImageMagick's rescaling to
// maxval 255. Real images (a photo, a dark one, an all-black one, a graymap
// of maxval 15) go through fltLoad and back through fltSave, plainly and
// as negatives: netpbm and ImageMagick see what the filter loaded, and the
// negatives are pnminvert's. A graymap whose palette is all black gets
// maxval 000 by its palette; these readers refuse such files, and the last
// test pins that down.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tests/interop/interopTools.h"
#include "tests/support/kernelTest.h"
#include "tests/support/loadHarness.h"
#include "tests/support/saveHarness.h"

namespace {

using interop::parsePlain;
using Image = interop::Plain;

// Runs a shell command; its exit status, with stdout in *out.
int run(const std::string& command, std::string* out) {
    out->clear();
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct InteropCase {
    const char* name;
    int32_t format, bits, width;
    std::vector<tk::Bytes> image; // top row first, as the host's rows hold it
    std::vector<PaletteEntry> palette = {};
    int32_t rowOrder = ROW_ORDER_TOP_DOWN;
};

std::ostream& operator<<(std::ostream& os, const InteropCase& c) { return os << c.name; }

tk::Bytes pattern(size_t n, unsigned seed) {
    tk::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 73 + seed * 151 + (i >> 3)) % 256);
    return b;
}

// The samples a reader should see, and the file's maxval: bitmap pixels as
// file bits (1 black, so a bitmap bit of 0), gray and colour bytes as they
// are; a graymap's maxval from its palette, a pixmap's 255.
Image expected(const InteropCase& c) {
    Image img;
    img.type = c.format == FMT_PBM_ASCII || c.format == FMT_PBM_RAW ? 1 : c.bits == 8 ? 2 : 3;
    img.width = c.width;
    img.height = static_cast<long>(c.image.size());
    img.maxval = 0;
    for (const tk::Bytes& row : c.image) {
        if (img.type == 1) {
            for (long x = 0; x < c.width; ++x) img.samples.push_back(((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 1);
            continue;
        }
        const long n = c.width * (img.type == 3 ? 3 : 1);
        for (long x = 0; x < n; ++x) img.samples.push_back(row[x]);
    }
    if (img.type == 3) img.maxval = 255;
    if (img.type == 2)
        for (const PaletteEntry& e : c.palette) img.maxval = std::max<long>({img.maxval, e.c[0], e.c[1], e.c[2]});
    if (img.type == 1) img.maxval = 1;
    return img;
}

const InteropCase kCases[] = {
    {"p1_10x3", FMT_PBM_ASCII, 1, 10, {{0xA5, 0x40}, {0xFF, 0xC0}, {0x00, 0x00}}},
    {"p1_37x2", FMT_PBM_ASCII, 1, 37, {pattern(5, 1), pattern(5, 2)}},
    {"p4_10x3", FMT_PBM_RAW, 1, 10, {{0xA5, 0x40}, {0xFF, 0xC0}, {0x00, 0x00}}},
    {"p4_17x2", FMT_PBM_RAW, 1, 17, {pattern(3, 3), pattern(3, 4)}},
    {"p4_bottom_up", FMT_PBM_RAW, 1, 8, {{0x01}, {0x80}, {0x55}}, {}, ROW_ORDER_BOTTOM_UP},
    {"p2_ramp_255", FMT_PGM_ASCII, 8, 3, {{0, 7, 255}, {1, 128, 3}}, savehost::grayRamp(255)},
    {"p2_wide_several_writes", FMT_PGM_ASCII, 8, 100, {pattern(100, 5), pattern(100, 6)}, savehost::grayRamp(255)},
    {"p2_maxval_15", FMT_PGM_ASCII, 8, 4, {{0, 5, 10, 15}}, savehost::grayRamp(15)},
    {"p2_width_1", FMT_PGM_ASCII, 8, 1, {{255}, {9}, {42}}, savehost::grayRamp(255)},
    {"p5_ramp_255", FMT_PGM_RAW, 8, 5, {{0, 1, 2, 254, 255}, {9, 8, 7, 6, 5}}, savehost::grayRamp(255)},
    {"p5_maxval_15", FMT_PGM_RAW, 8, 3, {{15, 0, 7}}, savehost::grayRamp(15)},
    {"p3_3x2", FMT_PPM_ASCII, 24, 3, {{1, 2, 3, 40, 50, 60, 255, 0, 128}, {9, 99, 199, 0, 0, 0, 10, 20, 30}}},
    {"p3_wide", FMT_PPM_ASCII, 24, 64, {pattern(192, 7), pattern(192, 8), pattern(192, 9)}},
    {"p3_width_1", FMT_PPM_ASCII, 24, 1, {{200, 100, 0}, {1, 22, 250}}},
    {"p3_dark_says_255", FMT_PPM_ASCII, 24, 2, {{1, 2, 3, 4, 5, 200}}},
    {"p3_all_zero", FMT_PPM_ASCII, 24, 2, {{0, 0, 0, 0, 0, 0}}},
    {"p6_3x2", FMT_PPM_RAW, 24, 3, {{1, 2, 3, 40, 50, 60, 255, 0, 128}, {9, 99, 199, 0, 0, 0, 10, 20, 30}}},
    {"p6_dark_says_255", FMT_PPM_RAW, 24, 2, {{1, 2, 3, 4, 5, 17}, {17, 0, 0, 0, 0, 0}}},
    {"p6_all_zero", FMT_PPM_RAW, 24, 2, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
    {"p6_bottom_up", FMT_PPM_RAW, 24, 2, {{1, 1, 1, 2, 2, 2}, {3, 3, 3, 4, 4, 4}, {5, 5, 5, 255, 6, 6}}, {},
     ROW_ORDER_BOTTOM_UP},
};

tk::Bytes saveThroughFilter(tk::TestKernel& kernel, const InteropCase& c) {
    savehost::Save save(c.format, c.bits, c.width, static_cast<int32_t>(c.image.size()), c.rowOrder);
    save.setPalette(c.palette);
    save.setImage(c.image);
    EXPECT_EQ(tk::resultName(save.run()), "RESULT_OK");
    return kernel.file(savehost::kFileName);
}

// A reader's samples against the expected ones, both scaled to maxval 255.
void expectSamples(const Image& have, const Image& want, const std::string& who) {
    EXPECT_EQ(have.type, want.type) << who;
    EXPECT_EQ(have.width, want.width) << who;
    EXPECT_EQ(have.height, want.height) << who;
    ASSERT_EQ(have.samples.size(), want.samples.size()) << who;
    ASSERT_GT(have.maxval, 0) << who;
    for (size_t i = 0; i < want.samples.size(); ++i) {
        const long h = want.type == 1 ? have.samples[i] : (have.samples[i] * 255 + have.maxval / 2) / have.maxval;
        const long w = want.type == 1 ? want.samples[i] : (want.samples[i] * 255 + want.maxval / 2) / want.maxval;
        if (h != w) {
            ADD_FAILURE() << who << ": sample " << i << " is " << have.samples[i] << " of " << have.maxval << ", want "
                          << want.samples[i] << " of " << want.maxval;
            return;
        }
    }
}

class SaveInterop : public tk::KernelTestWithParam<InteropCase> {};

TEST_P(SaveInterop, ReadersSeeSamePixels) {
    const InteropCase& c = GetParam();
    const interop::WorkDir dir;
    ASSERT_TRUE(dir.ok());
    const Image want = expected(c);
    const std::string path = dir.write(std::string(c.name) + ".pnm", saveThroughFilter(kernel(), c));
    const char* kinds[] = {"", "pbm", "pgm", "ppm"};
    std::string out;

    ASSERT_EQ(run("pamfile " + path, &out), 0) << out;
    const std::string kind = std::string(kinds[want.type]);
    std::string upper = kind;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_NE(out.find(upper), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(want.width) + " by " + std::to_string(want.height)), std::string::npos) << out;
    if (want.type != 1) EXPECT_NE(out.find("maxval " + std::to_string(want.maxval)), std::string::npos) << out;

    for (const std::string tool : {"pnmtopnm -plain ", "pnmtoplainpnm "}) {
        ASSERT_EQ(run(tool + path, &out), 0) << tool;
        Image have;
        ASSERT_TRUE(parsePlain(out, &have)) << tool << out;
        EXPECT_EQ(have.maxval, want.maxval) << tool;
        expectSamples(have, want, tool);
    }

    ASSERT_EQ(run("convert-im6.q16 " + path + " -compress none " + kind + ":-", &out), 0);
    Image have;
    ASSERT_TRUE(parsePlain(out, &have)) << out;
    expectSamples(have, want, "ImageMagick");
}

INSTANTIATE_TEST_SUITE_P(Variants, SaveInterop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A graymap whose palette is all black is saved black under maxval 255,
// which the readers take; maxval 0 they refuse.
TEST(SaveInteropBlackPalette, ReadersReadItBlack) {
    const std::vector<PaletteEntry> black(4, PaletteEntry{{0, 0, 0}, 0});
    const InteropCase cases[] = {
        {"p2_black_palette", FMT_PGM_ASCII, 8, 2, {{0, 0}}, black},
        {"p5_black_palette", FMT_PGM_RAW, 8, 2, {{0, 0}}, black},
    };
    const interop::WorkDir dir;
    ASSERT_TRUE(dir.ok());
    for (const InteropCase& c : cases) {
        tk::Scope scope;
        const tk::Bytes bytes = saveThroughFilter(scope.kernel, c);
        const std::string path = dir.write(std::string(c.name) + ".pnm", bytes);
        std::string out;
        ASSERT_EQ(run("pnmtoplainpnm " + path, &out), 0) << c.name;
        Image have;
        ASSERT_TRUE(parsePlain(out, &have)) << out;
        EXPECT_EQ(have.maxval, 255) << c.name;
        EXPECT_EQ(have.samples, std::vector<long>(2, 0)) << c.name;
        EXPECT_EQ(run("convert-im6.q16 " + path + " -compress none pnm:-", &out), 0) << c.name;
        EXPECT_EQ(scope.kernel.problems(), "");
    }
}

// ---------------------------------------------------------------------------
// Real images: loaded through fltLoad, saved through fltSave as the host's
// bitmap holds them, plainly and as negatives.

bool haveTools(std::string* missing) {
    for (const char* tool : {"pamtopnm", "pnminvert", "ppmforge", "pamfunc", "ppmmake", "ppmtopgm", "pamdepth",
                             "convert-im6.q16"})
        if (!interop::haveTool(tool)) *missing += std::string(tool) + " ";
    return missing->empty();
}

// The host's bitmap after a load: rows as delivered, and the palette.
struct Loaded {
    int32_t bits = 0, width = 0;
    std::vector<tk::Bytes> rows;
    std::vector<PaletteEntry> palette;
};

Loaded loadThroughFilter(const tk::Bytes& file) {
    Loaded out;
    const interop::Described described = interop::describe(file);
    out.bits = described.info.bitsPerPixel;
    out.width = described.info.width;
    tk::Scope scope;
    scope.kernel.addFile(u"in.pnm", file);
    loadh::LoadHost host(u"in.pnm", described.rowBytes);
    EXPECT_EQ(tk::resultName(host.run()), "RESULT_OK");
    for (const loadh::Delivery& d : host.deliveries) out.rows.push_back(d.row);
    if (const std::vector<PaletteEntry>* palette = scope.kernel.bitmapPalette(&host.bitmap)) out.palette = *palette;
    EXPECT_EQ(scope.kernel.problems(), "");
    return out;
}

// Saved with the switch on (a null block) for a negative, off otherwise.
tk::Bytes saveLoaded(const Loaded& image, int32_t format, bool negative) {
    tk::Scope scope;
    savehost::Save save(format, image.bits, image.width, static_cast<int32_t>(image.rows.size()));
    save.setPalette(image.palette);
    save.setImage(image.rows);
    save.host.nullBlock = negative;
    EXPECT_EQ(tk::resultName(save.run()), "RESULT_OK");
    EXPECT_EQ(scope.kernel.problems(), "");
    return scope.kernel.file(savehost::kFileName);
}

struct RealImage {
    const char* name;
    const char* make; // shell command writing $F from photo.ppm in the work folder
    int magic;
};

std::ostream& operator<<(std::ostream& os, const RealImage& r) { return os << r.name; }

// photo.ppm is netpbm's test image where it is installed, else clouds that
// ppmforge draws (maxval 255 both).
const RealImage kRealImages[] = {
    {"photo", "cp photo.ppm $F", 6},
    {"dark_photo_up_to_128", "pamfunc -divisor=2 photo.ppm > $F", 6},
    {"all_black", "ppmmake black 37 11 > $F", 6},
    {"graymap_maxval_15", "ppmtopgm photo.ppm | pamdepth 15 > $F", 5},
};

class SaveInteropRealImages : public ::testing::TestWithParam<RealImage> {};

TEST_P(SaveInteropRealImages, ReadersSeeWhatTheFilterLoaded) {
    const RealImage& r = GetParam();
    std::string missing, out;
    if (!haveTools(&missing)) GTEST_SKIP() << "missing: " << missing;
    const interop::WorkDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.write("in.pnm", {});
    const std::string cd = "cd \"$(dirname '" + in + "')\" && ";
    ASSERT_EQ(run("(" + cd + "if [ -f /usr/share/netpbm/testimg.ppm ]; then cp /usr/share/netpbm/testimg.ppm photo.ppm; "
                  "else ppmforge -clouds -seed 7 -width 96 -height 64 > photo.ppm; fi && F=in.pnm && " + r.make + ")",
                  &out), 0);
    const tk::Bytes file = interop::readAll(in);
    ASSERT_GE(file.size(), 2u);
    ASSERT_EQ(file[1] - '0', r.magic);

    const Loaded loaded = loadThroughFilter(file);
    ASSERT_FALSE(loaded.rows.empty());
    Image original, inverted;
    ASSERT_EQ(run("pamtopnm -plain " + in, &out), 0);
    ASSERT_TRUE(parsePlain(out, &original));
    ASSERT_EQ(run("pnminvert " + in + " | pamtopnm -plain", &out), 0);
    ASSERT_TRUE(parsePlain(out, &inverted));
    const bool pixmap = r.magic == 6;
    // What the host's bitmap holds, as a reader should see it.
    Image want;
    want.type = pixmap ? 3 : 2;
    want.width = loaded.width;
    want.height = static_cast<long>(loaded.rows.size());
    want.maxval = pixmap ? 255 : static_cast<long>(loaded.palette.size()) - 1;
    for (const tk::Bytes& row : loaded.rows)
        for (long x = 0; x < want.width * (pixmap ? 3 : 1); ++x) want.samples.push_back(row[static_cast<size_t>(x)]);
    ASSERT_EQ(want.samples, original.samples) << "the load kept every sample";
    ASSERT_EQ(want.maxval, original.maxval);
    if (std::string(r.name).find("dark") != std::string::npos)
        ASSERT_LE(*std::max_element(want.samples.begin(), want.samples.end()), 128);

    const char* kind = pixmap ? "ppm" : "pgm";
    for (const int32_t format : {pixmap ? FMT_PPM_RAW : FMT_PGM_RAW, pixmap ? FMT_PPM_ASCII : FMT_PGM_ASCII})
        for (const bool negative : {false, true}) {
            const std::string who = std::string(r.name) + " format " + std::to_string(format) +
                                    (negative ? " negative" : "");
            const std::string saved = dir.write("saved.pnm", saveLoaded(loaded, format, negative));
            const Image& expect = negative ? inverted : want;
            ASSERT_EQ(run("pamtopnm -plain " + saved, &out), 0) << who;
            Image have;
            ASSERT_TRUE(parsePlain(out, &have)) << who;
            EXPECT_EQ(have.maxval, expect.maxval) << who;
            EXPECT_EQ(have.samples, expect.samples) << who << (negative ? ": not pnminvert's" : "");
            ASSERT_EQ(run("convert-im6.q16 " + saved + " -compress none " + kind + ":-", &out), 0) << who;
            ASSERT_TRUE(parsePlain(out, &have)) << who;
            expectSamples(have, expect, who + " ImageMagick");
        }
}

INSTANTIATE_TEST_SUITE_P(Images, SaveInteropRealImages, ::testing::ValuesIn(kRealImages),
                         [](const auto& info) { return std::string(info.param.name); });

// An 8-bit bitmap with a palette of colours (as a toolkit gets from an 8-bit
// indexed image) saves as the gray picture it shows: what ppmtopgm makes of
// its 24-bit expansion, within 1.
TEST(SaveInteropColourPalette, AsPpmtopgmSeesItsColours) {
    std::vector<PaletteEntry> palette;
    for (int i = 0; i < 40; ++i)
        palette.push_back({{static_cast<uint8_t>(i * 53 % 256), static_cast<uint8_t>(i * 97 % 256),
                            static_cast<uint8_t>(i * 29 % 256)}, 0});
    tk::Bytes row;
    for (int i = 0; i < 40; ++i) row.push_back(static_cast<uint8_t>(i * 7 % 40));
    const InteropCase saved = {"colour_palette", FMT_PGM_RAW, 8, 40, {row}, palette};
    const interop::WorkDir dir;
    ASSERT_TRUE(dir.ok());
    tk::Scope scope;
    const std::string path = dir.write("saved.pgm", saveThroughFilter(scope.kernel, saved));
    std::string expansion = "P6\n40 1\n255\n";
    for (uint8_t v : row)
        for (int c = 0; c < 3; ++c) expansion += static_cast<char>(palette[v].c[c]);
    const std::string colour = dir.write("colour.ppm", tk::Bytes(expansion.begin(), expansion.end()));
    std::string ours, theirs;
    ASSERT_EQ(run("pnmtoplainpnm " + path, &ours), 0);
    ASSERT_EQ(run("ppmtopgm " + colour + " | pnmtoplainpnm", &theirs), 0);
    Image a, b;
    ASSERT_TRUE(parsePlain(ours, &a) && parsePlain(theirs, &b));
    ASSERT_EQ(a.samples.size(), b.samples.size());
    // The samples are the entries' grays, under netpbm's maxval 255.
    for (size_t i = 0; i < a.samples.size(); ++i) EXPECT_NEAR(a.samples[i], b.samples[i], 1) << "pixel " << i;
    EXPECT_EQ(a.maxval, 255);
    EXPECT_EQ(b.maxval, 255);
    EXPECT_EQ(scope.kernel.problems(), "");
}

// Plain rows of 1 to 300 samples of one to three digits, and P1 rows of 1 to
// 300 pixels: netpbm reads the picture that was saved.
TEST(SaveInteropPlainLines, NetpbmReadsEveryRowLength) {
    const interop::WorkDir dir;
    ASSERT_TRUE(dir.ok());
    for (int32_t format : {FMT_PBM_ASCII, FMT_PGM_ASCII, FMT_PPM_ASCII})
        for (int32_t width : {1, 23, 24, 35, 69, 70, 71, 140, 141, 300}) {
            const int32_t bits = format == FMT_PBM_ASCII ? 1 : format == FMT_PGM_ASCII ? 8 : 24;
            const size_t bytes = format == FMT_PBM_ASCII ? (width + 7) / 8 : static_cast<size_t>(width * bits / 8);
            std::vector<tk::Bytes> image;
            for (unsigned y = 0; y < 3; ++y) {
                tk::Bytes r = pattern(bytes, y);
                for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(r[i] >> (i % 3 * 3)); // 1-3 digits
                image.push_back(r);
            }
            const InteropCase c = {"plain", format, bits, width, image, savehost::grayRamp(255)};
            tk::Scope scope;
            const std::string path = dir.write("plain.pnm", saveThroughFilter(scope.kernel, c));
            std::string out;
            ASSERT_EQ(run("pnmtoplainpnm " + path, &out), 0) << "format " << format << " width " << width;
            Image read;
            ASSERT_TRUE(parsePlain(out, &read));
            ASSERT_EQ(read.width, width);
            size_t k = 0;
            for (const tk::Bytes& r : image)
                for (int32_t x = 0; x < width * (format == FMT_PPM_ASCII ? 3 : 1); ++x, ++k) {
                    const long want = format == FMT_PBM_ASCII ? 1 - (r[x / 8] >> (7 - x % 8) & 1) : r[x];
                    ASSERT_EQ(read.samples[k], want) << "format " << format << " width " << width << " sample " << k;
                }
        }
}

} // namespace
