/*
 * Explains a failed file by reading its bytes again in stages, and returns the first cause found.
 * diagnoseFile looks for another format's signature, then runs the header reader, and measures the
 * raster only when the header is good, since the layout comes from it. The helpers turn each
 * stage's result into one sentence, and an empty string means that the stage found nothing wrong.
 */
#include "toolkit/host/diagnosis.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "pnm/pnmBytes.h"
#include "toolkit/host/filterHeader.h"

namespace {

constexpr size_t kHeadBytes = 64 * 1024;

// The length is stored because the TIFF signatures contain a zero byte: strlen would give 2 for
// 'MM\0*' and match far too much.
struct Signature {
    const char* bytes;
    size_t length;
    const char* what;
};

// Formats that are often given a PNM name, by their first bytes.
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, "a PNG file, not PNM"},
    {"\xff\xd8\xff", 3, "a JPEG file, not PNM"},
    {"GIF87a", 6, "a GIF file, not PNM"},
    {"GIF89a", 6, "a GIF file, not PNM"},
    {"II*\0", 4, "a TIFF file, not PNM"},
    {"MM\0*", 4, "a TIFF file, not PNM"},
    {"BM", 2, "a BMP file, not PNM"},
    {"P7", 2, "a PAM file (P7), which this filter does not read"},
};

std::string foreignFormat(const uint8_t* head, size_t size) {
    for (const Signature& s : kSignatures)
        if (size >= s.length && std::memcmp(head, s.bytes, s.length) == 0) return s.what;
    // Four bytes are compared, but five are required, as the message also shows the digit after
    // the P.
    if (size >= 5 && std::memcmp(head, "\xef\xbb\xbfP", 4) == 0)
        return std::string("a UTF-8 byte-order mark (EF BB BF) before the magic number P") +
               static_cast<char>(isMagicDigit(head[4]) ? head[4] : '?') + "; PNM readers want P first";
    return std::string();
}

// The digits of the number that begins at or before `at`, as written
// (saturated), for a number the filter found too large.
uint64_t numberAround(const uint8_t* head, size_t size, uint64_t at) {
    // Steps back from the stop to the number's first digit: stopped anywhere inside '99999', it
    // still reads 99999.
    uint64_t from = at < size ? at : size;
    while (from > 0 && isDigit(head[from - 1])) --from;
    uint64_t value = 0;
    // Reading ends once the value reaches 2^40, so one more digit can never overflow 64 bits
    // however long the number is.
    for (uint64_t i = from; i < size && isDigit(head[i]) && value < (1ull << 40); ++i) value = value * 10 + (head[i] - '0');
    return value;
}

// Where and why the filter's header reader stopped.
std::string headerProblem(const FilterHeader& h, const uint8_t* head, size_t size) {
    const std::string part = partName(h.part);
    if (h.result == RESULT_BAD_FORMAT) return "no PNM magic number: the file begins with " + leadingBytesText(head, size);
    if (h.result == RESULT_READ_FAILED) {
        // The order matters: the magic number has no digits or comment to report, and a comment is
        // named before the plain cases because it also needs h.digits to say which side of the
        // number it is on.
        const std::string where = h.part == FilterHeader::MAGIC ? "inside the magic number"
                                  : h.inComment                ? (h.digits ? "in a comment after " : "in a comment before ") + part
                                  : h.digits                   ? "right after " + part
                                                               : "before " + part;
        return "the header ends early: the file ends " + where + " (byte " + withCommas(h.end) + ")";
    }
    if (h.tooLarge) {
        if (h.part == FilterHeader::MAXVAL)
            return "the header declares maxval " + std::to_string(numberAround(head, size, h.end)) + ", above 65535";
        // Drops the first four characters of the part's name, its article, as 'the header's'
        // already stands before it. A name shorter than that would make substr throw.
        return "the header's " + part.substr(4) + " is above 2147483647";
    }
    return "byte " + byteText(h.byte) + " at offset " + withCommas(h.end) + " stops the header: " +
           (h.digits ? "this filter wants whitespace after " + part : "no number where " + part + " should be");
}

std::string rasterProblem(const RasterExtent& e, const PnmLayout& layout) {
    // e.rows counts whole rows, so with 3 of 8 done a stopping byte is reported below in row 4.
    const std::string rows = withCommas(e.rows) + " of " + withCommas(layout.height) + " rows";
    if (e.status == RasterExtent::STOPPED)
        return "byte " + byteText(e.stopByte) + " at offset " + withCommas(e.stopOffset) +
               " stops the ASCII raster in row " + withCommas(e.rows + 1) + " of " + withCommas(layout.height) +
               (e.stopByte == '#' ? ": a comment, which other readers skip and this filter's raster reader does not"
                                  : "");
    if (e.status == RasterExtent::ENDS_IN_NUMBER)
        return "the file ends inside the last number (byte " + withCommas(e.end) +
               "): this filter takes a number only with whitespace after it, other readers take it without";
    // Raw rasters are counted in bytes, ASCII ones in samples.
    std::string text = "the raster ends after " + rows + ": " + withCommas(e.found) + " of " + withCommas(e.needed) +
                       (isRawType(layout.type) ? " bytes" : " samples");
    if (e.skipped > 0)
        text += " (" + withCommas(e.skipped) + (e.skipped == 1 ? " byte" : " bytes") +
                " neither 0, 1 nor whitespace skipped, the first " + byteText(e.firstSkippedByte) + " at offset " +
                withCommas(e.firstSkipped) + ")";
    return text;
}

} // namespace

std::string byteText(uint8_t b) {
    char text[16];
    // A blank, a quote and anything outside printable ASCII are shown as hex alone. The longest
    // text, such as 0x78 ('x'), takes 10 characters and fits the buffer.
    if (b > 0x20 && b < 0x7f && b != '\'')
        std::snprintf(text, sizeof text, "0x%02x ('%c')", b, b);
    else
        std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

std::string leadingBytesText(const uint8_t* bytes, size_t size) {
    return size > 1 ? byteText(bytes[0]) + " " + byteText(bytes[1]) : byteText(bytes[0]);
}

std::string diagnoseFile(FileBytes& file) {
    // By what is read, not by the size: a /proc file says 0 and holds text.
    std::vector<uint8_t> head(kHeadBytes);
    // Shrunk to what was really read, so the later checks never see the zero filling.
    head.resize(file.readAt(0, head.data(), head.size()));
    if (head.empty()) return "the file is empty";
    // Asked before the header reader, which could only say of a PNG that it has no PNM magic
    // number.
    const std::string foreign = foreignFormat(head.data(), head.size());
    if (!foreign.empty()) return foreign;
    const FilterHeader h = readFilterHeader(file);
    if (h.result != RESULT_OK) return headerProblem(h, head.data(), head.size());
    const PnmLayout layout = layoutOf(h);
    const RasterExtent e = rasterExtent(file, layout);
    return e.status == RasterExtent::COMPLETE ? std::string() : rasterProblem(e, layout);
}
