#include "toolkit/host/diagnosis.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "pnm/pnmBytes.h"

namespace {

constexpr size_t kHeadBytes = 64 * 1024;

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
    if (size >= 5 && std::memcmp(head, "\xef\xbb\xbfP", 4) == 0)
        return std::string("a UTF-8 byte-order mark (EF BB BF) before the magic number P") +
               static_cast<char>(isMagicDigit(head[4]) ? head[4] : '?') + "; PNM readers want P first";
    return std::string();
}

std::string headerProblem(const StandardHeader& h, const uint8_t* head, size_t size) {
    switch (h.stop) {
    case StandardHeader::NO_MAGIC:
        return "no PNM magic number: the file begins with " + leadingBytesText(head, size);
    case StandardHeader::RAN_OUT:
    case StandardHeader::RAN_OUT_AFTER:
        return "the header ends early: " + h.problem + " (byte " + withCommas(h.stopOffset) + ")";
    case StandardHeader::NO_NUMBER:
        if (h.stopOffset >= size) break;
        return "byte " + byteText(head[h.stopOffset]) + " at offset " + withCommas(h.stopOffset) +
               " stops the header: " + h.problem;
    case StandardHeader::TOO_LARGE:
        return "the header's " + h.problem.substr(4); // "the width is above ..."
    default:
        break;
    }
    return "the header declares " + h.problem;
}

// The header as the filter completes it: other readers want a byte after
// the last number (or the LF or CR that closes a comment after it), the
// filter takes the end of the file for it, and its raster is then empty.
StandardHeader filterCompletedHeader(const std::vector<uint8_t>& head, const StandardHeader& h) {
    const StandardHeader::Part last = h.type == 1 || h.type == 4 ? StandardHeader::HEIGHT : StandardHeader::MAXVAL;
    if (h.status != StandardHeader::REFUSED || h.stop != StandardHeader::RAN_OUT_AFTER || h.stopPart != last) return h;
    std::vector<uint8_t> ended(head);
    ended.push_back('\n');
    StandardHeader completed = readStandardHeader(ended.data(), ended.size(), true);
    completed.rasterOffset = head.size();
    return completed;
}

std::string rasterProblem(const RasterExtent& e, const PnmLayout& layout) {
    const std::string rows = withCommas(e.rows) + " of " + withCommas(layout.height) + " rows";
    if (e.status == RasterExtent::STOPPED)
        return "byte " + byteText(e.stopByte) + " at offset " + withCommas(e.stopOffset) +
               " stops the ASCII raster in row " + withCommas(e.rows + 1) + " of " + withCommas(layout.height);
    return "the raster ends after " + rows + ": " + withCommas(e.found) + " of " + withCommas(e.needed) +
           (isRawType(layout.type) ? " bytes" : " samples");
}

} // namespace

std::string byteText(uint8_t b) {
    char text[16];
    if (b > 0x20 && b < 0x7f && b != '\'')
        std::snprintf(text, sizeof text, "0x%02x ('%c')", b, b);
    else
        std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

std::string leadingBytesText(const uint8_t* bytes, size_t size) {
    return size > 1 ? byteText(bytes[0]) + " " + byteText(bytes[1]) : byteText(bytes[0]);
}

std::string diagnoseFile(FileBytes& file, uint64_t filterRasterOffset) {
    // By what is read, not by the size: a /proc file says 0 and holds text.
    const uint64_t size = file.size();
    std::vector<uint8_t> head(kHeadBytes);
    head.resize(file.readAt(0, head.data(), head.size()));
    if (head.empty()) return "the file is empty";
    const std::string foreign = foreignFormat(head.data(), head.size());
    if (!foreign.empty()) return foreign;
    const StandardHeader h =
        filterCompletedHeader(head, readStandardHeader(head.data(), head.size(), head.size() >= size || head.size() < kHeadBytes));
    if (h.status == StandardHeader::UNDECIDED) return std::string();
    if (h.status == StandardHeader::REFUSED) return headerProblem(h, head.data(), head.size());
    PnmLayout layout = layoutOf(h, 0);
    if (filterRasterOffset != 0) layout.rasterOffset = filterRasterOffset;
    const RasterExtent e = rasterExtent(file, layout);
    return e.status == RasterExtent::COMPLETE ? std::string() : rasterProblem(e, layout);
}
