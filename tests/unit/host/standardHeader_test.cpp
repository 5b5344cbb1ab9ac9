// Other readers' reading of a PNM header, as a table of headers with what
// netpbm's pamfile makes of them; and the note of the host, from the real
// filter's reading of the same bytes in a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "toolkit/host/image.h"
#include "toolkit/host/platform.h"
#include "toolkit/host/remarks.h"
#include "toolkit/host/standardHeader.h"

namespace {

using S = StandardHeader;

struct GrammarCase {
    const char* what;
    std::string bytes;
    // True if the bytes end where the file ends. The same bytes as a mere prefix give UNDECIDED
    // where a whole file is REFUSED, because more could follow.
    bool wholeFile;
    S::Status status;
    // Compared for READ only, so the refused and undecided rows hold zeros.
    uint32_t width, height, maxval;
    size_t rasterOffset; // READ
    const char* problem; // REFUSED
};

// Exactly one byte after the maxval belongs to the header. After "255\r\n" the raster therefore
// starts at the LF: 10 bytes, 3 digits and the CR make 14. A comment that touches the maxval takes
// the place of that byte: "P5 2 2 25" is 9 bytes and "#c\n" 3, so the raster starts at 12 with the
// digit 7. A comment also ends the number it interrupts, so "1#x\n0" is a width of 1 and a height
// of 0, not a width of 10.
const GrammarCase kGrammar[] = {
    {"plain header", "P5 3 2 255\nabcdef", true, S::READ, 3, 2, 255, 11, ""},
    {"second blank between numbers", "P2 4  4 15\n", true, S::READ, 4, 4, 15, 11, ""},
    {"CRLF and a blank line before the maxval", "P5 2 2\r\n\r\n255\r\nabcd", true, S::READ, 2, 2, 255, 14, ""},
    {"comment right after the maxval ends it", "P5 2 2 25#c\n7abc", true, S::READ, 2, 2, 25, 12, ""},
    {"comment ended by CR", "P2 3 2 #c\r9\n", true, S::READ, 3, 2, 9, 12, ""},
    {"comment inside a number splits it", "P2 3 2 1#c\n5\n", true, S::READ, 3, 2, 1, 11, ""},
    {"comments on lines of their own", "P4\n#a\n#b\n3 1\n\x80", true, S::READ, 3, 1, 1, 13, ""},
    {"FF ends a number", "P2 3\f2 9\n", true, S::READ, 3, 2, 9, 9, ""},
    {"any byte ends the maxval", "P5 3 1 255xabc", true, S::READ, 3, 1, 255, 11, ""},
    {"no blank after the magic", "P510 10 255\n", true, S::READ, 10, 10, 255, 12, ""},
    {"bitmap has maxval 1", "P1 3 2 101010", true, S::READ, 3, 2, 1, 7, ""},
    {"largest numbers", "P2 2147483647 1 65535\t", true, S::READ, 2147483647u, 1, 65535, 22, ""},
    {"header complete in a prefix", "P2 3 2 9\n", false, S::READ, 3, 2, 9, 9, ""},
    {"empty file", "", true, S::REFUSED, 0, 0, 0, 0, "the file ends inside the magic number"},
    {"magic digit 7", "P7 1 1 1\n", true, S::REFUSED, 0, 0, 0, 0, "no PNM magic number"},
    {"lower-case magic", "p5 1 1 1\n", true, S::REFUSED, 0, 0, 0, 0, "no PNM magic number"},
    {"VT is no blank", "P2\v3 2 9\n", true, S::REFUSED, 0, 0, 0, 0, "no number where the width should be"},
    {"sign", "P2 3 -2 9\n", true, S::REFUSED, 0, 0, 0, 0, "no number where the height should be"},
    {"comment splits the width, height 0", "P2 1#x\n0 5 9\n", true, S::REFUSED, 0, 0, 0, 0, "height 0"},
    {"width 0", "P2 0 2 9\n", true, S::REFUSED, 0, 0, 0, 0, "width 0"},
    {"maxval 0 (000)", "P6 1 1 000\nabc", true, S::REFUSED, 0, 0, 0, 0, "maxval 0"},
    {"maxval above 65535", "P2 3 2 65536\n", true, S::REFUSED, 0, 0, 0, 0, "maxval 65536, above 65535"},
    {"number above 2147483647", "P2 2147483648 1 9\n", true, S::REFUSED, 0, 0, 0, 0,
     "the width is above 2147483647"},
    {"ends before the maxval", "P2 3 2 ", true, S::REFUSED, 0, 0, 0, 0, "the file ends before the maxval"},
    {"ends right after the maxval", "P2 3 2 9", true, S::REFUSED, 0, 0, 0, 0, "the file ends right after the maxval"},
    {"ends right after a bitmap's height", "P4 3 2", true, S::REFUSED, 0, 0, 0, 0,
     "the file ends right after the height"},
    {"ends in a comment", "P2 3 2 #c", true, S::REFUSED, 0, 0, 0, 0, "the file ends in a comment before the maxval"},
    {"ends in a comment after a number", "P2 3 2 9#c", true, S::REFUSED, 0, 0, 0, 0,
     "the file ends in a comment after the maxval"},
    {"prefix ends before the maxval", "P2 3 2 ", false, S::UNDECIDED, 0, 0, 0, 0, ""},
    {"prefix ends inside a comment", "P2 #a long comment", false, S::UNDECIDED, 0, 0, 0, 0, ""},
    {"prefix ends inside the magic", "P", false, S::UNDECIDED, 0, 0, 0, 0, ""},
};

TEST(StandardHeader, ReadsAsOtherReadersDo) {
    for (const GrammarCase& c : kGrammar) {
        SCOPED_TRACE(c.what);
        // Takes a pointer and a length, so the NUL bytes a raster may hold do not end the input.
        const S h = readStandardHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.wholeFile);
        EXPECT_EQ(h.status, c.status);
        // An UNDECIDED header is tested by its status alone, as it has neither numbers nor a
        // problem to compare.
        if (c.status == S::READ) {
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
            EXPECT_EQ(h.maxval, c.maxval);
            EXPECT_EQ(h.rasterOffset, c.rasterOffset);
        } else if (c.status == S::REFUSED) {
            EXPECT_EQ(h.problem, c.problem);
        }
    }
}

struct NoteCase {
    const char* what;
    std::string bytes;
    // Empty where no note is due: both readings agree, or both refuse the header. Otherwise the
    // texts show how the filter differs. It joins digits across a comment, so "25#c\n7" is 257 and
    // "1#x\n0" is 10, where other readers end the number at the "#". It also takes a second blank
    // as an empty number, so "3  2" gives a height of 0.
    const char* note;
};

// The filter reads each file for itself; the note sets its reading beside
// the standard one.
const NoteCase kNotes[] = {
    {"both agree", "P5 3 2 255\nabcdef", ""},
    {"a bitmap agrees without a maxval", "P4 3 2\n\x00\x00", ""},
    {"second blank: the filter's height ends", "P1 3  2\n101010\n",
     "other readers see 3 x 2 pixels; this filter reads 3 x 0"},
    {"CR before the maxval", "P5 2 2\r\n\r\n255\r\nabcd",
     "other readers see 2 x 2 pixels, maxval 255; this filter reads 2 x 2, maxval 0"},
    {"comment after the maxval: the raster's digit joins it", "P5 2 2 25#c\n7 bcd",
     "other readers see 2 x 2 pixels, maxval 25; this filter reads 2 x 2, maxval 257"},
    {"comment inside the width", "P2 1#x\n0 5 9\n",
     "other readers refuse the header (height 0); this filter reads 10 x 5, maxval 9"},
    {"maxval 000", "P6 1 1 000\nabc", "other readers refuse the header (maxval 0); this filter reads 1 x 1, maxval 0"},
    {"a byte only other readers take", "P2 3 2 9x1 2 3 4 5 6\n",
     "other readers see 3 x 2 pixels, maxval 9; this filter refuses the header"},
    {"comment line after an ASCII maxval", "P2\n3 1\n9\n# c\n1 2 3\n",
     "other readers see 3 x 1 pixels, maxval 9 and skip the comment at byte 9 before the raster; this filter's "
     "raster reader stops at it"},
    {"comment closed by CR after the last number", "P5\n2 1\n255#c\r\001\002",
     "other readers see 2 x 1 pixels, maxval 255 and the raster from byte 13; this filter reads the header up to "
     "byte 15 and its raster from there"},
    {"comment after the last number, then a blank", "P5\n2 1\n255#c\n\n\001\002",
     "other readers see 2 x 1 pixels, maxval 255 and the raster from byte 13; this filter reads the header up to "
     "byte 14 and its raster from there"},
    {"comment after a bitmap's height, then a blank", "P4 2 1#c\n\n\x40",
     "other readers see 2 x 1 pixels and the raster from byte 9; this filter reads the header up to byte 10 and "
     "its raster from there"},
    {"blank and comment-free ASCII raster", "P2\n3 1\n9\n\n 1 2 3\n", ""},
    // A P1 raster's comments are the raster scan's to tell: the filter
    // skips their bytes and reads their 0 and 1 digits, and does not stop.
    {"comment line before a P1 raster", "P1\n3 1\n# c\n1 0 1\n", ""},
    {"blank before the maxval", "P2\n3 2\n 255\n0 1 2 3 4 5\n",
     "other readers see 3 x 2 pixels, maxval 255; this filter reads 3 x 2, maxval 0"},
    {"comment closed by CR before the width", "P5 #\r1 1 255\n300 300 255\n",
     "other readers see 1 x 1 pixels; this filter reads 300 x 300"},
    {"both refuse VT", "P2\v3 2 9\n", ""},
    {"not PNM", "hello\n", ""},
};

TEST(HeaderNote, SaysWhereTheFilterReadsOtherwise) {
    FilterEntries filter{};
    std::string error;
    // The notes compare against the filter's own reading, so without a loaded filter there is
    // nothing to test.
    ASSERT_TRUE(loadFilter(&filter, &error)) << error;
    const std::string path = "note_case.pnm";
    for (const NoteCase& c : kNotes) {
        SCOPED_TRACE(c.what);
        // Binary mode keeps the CR and LF bytes as written, on which several of the cases turn.
        // Opening for writing also cuts off what the case before left in the same file.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        // Made anew for each case, so no reading is carried over from the file before.
        SourceImage source;
        (void)describeFile(filter, path, &source);
        // The result of describeFile is dropped on purpose: for some cases the filter refuses the
        // header, and the note must still say how that differs from the standard reading.
        EXPECT_EQ(headerNoteOf(source), c.note);
    }
    // Runs once after the loop, as all the cases share one path.
    removeFile(path);
}

// A header that comments carry past the bytes read first: the filter's
// reading goes on through the file for the maxval, the raster offset is
// where fltInfo left its handle.
TEST(HeaderNote, TheFiltersMaxvalPastALongComment) {
    FilterEntries filter{};
    std::string error;
    ASSERT_TRUE(loadFilter(&filter, &error)) << error;
    const std::string path = "long_comment.pgm";
    // 4 + 70000 + 12 = 70016 bytes. The long comment pushes the width, the height and the maxval
    // far into the file, and the short one splits the maxval into "25" and "7". The last blank
    // ends the number and is the last byte of the header.
    const std::string header = "P5 #" + std::string(70000, 'c') + "\n2 1 25#c\n7 ";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(header.data(), 1, header.size(), f);
    // Two pixels of two bytes each, the raster that a maxval of 257 calls for.
    std::fwrite("\1\2\3\4", 1, 4, f);
    std::fclose(f);
    SourceImage source;
    // Must succeed, or the fields compared below would not come from this file.
    ASSERT_TRUE(describeFile(filter, path, &source).ok);
    // The filter's reading, which joins the digits around the comment. Other readers would stop at
    // 25.
    EXPECT_EQ(source.maxval, 257);
    // A maxval above 255 takes two bytes a sample, and a graymap has one sample a pixel. With 25
    // it would be 8 bits, so a wrong maxval would also change how the rows are read.
    EXPECT_EQ(source.bitsPerPixel(), 16);
    // The raster begins right after the blank that ends "7", at byte 70016. An offset taken from
    // the standard reading would lie two bytes earlier, just past the short comment.
    EXPECT_EQ(source.rasterOffset, header.size());
    removeFile(path);
}

// A file that can't be opened has no header to compare. The failure is told by describeFile, and
// the note stays empty so that it adds no second complaint.
TEST(HeaderNote, NoneWhenTheFileCannotBeRead) {
    FilterEntries filter{};
    std::string error;
    ASSERT_TRUE(loadFilter(&filter, &error)) << error;
    SourceImage source;
    EXPECT_FALSE(describeFile(filter, "no_such_file.pgm", &source).ok);
    // Asked of the same `source` after the failure, so headerNoteOf must cope with one that was
    // not filled from a file.
    EXPECT_EQ(headerNoteOf(source), "");
}

} // namespace
