// Other readers' reading of a PNM header, and the note (see standardHeader.h).
#include "toolkit/host/standardHeader.h"

#include "pnm/pnmBytes.h"

namespace {

constexpr uint32_t kLargestNumber = 2147483647u; // other readers keep numbers in an int
constexpr uint32_t kLargestMaxval = 65535u;
constexpr size_t kMostDigits = 10; // as many as 2147483647 has

// Vertical tab and form feed do not count, so one of them before a number is refused as no number.
bool isBlank(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

// Reads one header in a single forward pass, with at_ as the next byte to look at. The first
// problem is recorded in header_ and false is passed up through the callers, so numbers read
// before it stay in the result. An object serves for one read(), as at_ and header_ are not reset.
class HeaderReader {
public:
    HeaderReader(const uint8_t* bytes, size_t size, bool wholeFile) : bytes_(bytes), size_(size), whole_(wholeFile) {}

    StandardHeader read() {
        if (readMagic()) readNumbers();
        return header_;
    }

private:
    bool readMagic() {
        // Tested first, since the next check reads two bytes.
        if (size_ < 2) return ranOut(StandardHeader::RAN_OUT, StandardHeader::MAGIC, "inside the magic number");
        if (bytes_[0] != 'P' || !isMagicDigit(bytes_[1]))
            return refuse(StandardHeader::NO_MAGIC, StandardHeader::MAGIC, "no PNM magic number");
        header_.type = bytes_[1] - '0';
        at_ = 2;
        return true;
    }
    bool readNumbers() {
        const bool bitmap = header_.type == 1 || header_.type == 4;
        // A bitmap's header has no maxval; 1 stands in for it and passes the checks below.
        header_.maxval = 1;
        if (!number(StandardHeader::WIDTH, &header_.width) || !number(StandardHeader::HEIGHT, &header_.height))
            return false;
        if (!bitmap && !number(StandardHeader::MAXVAL, &header_.maxval)) return false;
        // The values are judged only once all numbers were read. A width of 0 followed by a broken
        // height is therefore reported for the height, and the stop offset of a zero or too large
        // value lies behind the last number.
        if (header_.width == 0) return refuse(StandardHeader::DECLARED, StandardHeader::WIDTH, "width 0");
        if (header_.height == 0) return refuse(StandardHeader::DECLARED, StandardHeader::HEIGHT, "height 0");
        if (header_.maxval == 0) return refuse(StandardHeader::DECLARED, StandardHeader::MAXVAL, "maxval 0");
        if (header_.maxval > kLargestMaxval)
            return refuse(StandardHeader::DECLARED, StandardHeader::MAXVAL,
                          "maxval " + std::to_string(header_.maxval) + ", above 65535");
        header_.status = StandardHeader::READ;
        // One past the byte that ended the last number: for "P5", LF, "3 2", LF, "255", LF this is
        // 11.
        header_.rasterOffset = at_;
        return true;
    }
    bool refuse(StandardHeader::Stop stop, StandardHeader::Part part, const std::string& problem) {
        header_.status = StandardHeader::REFUSED;
        header_.stop = stop;
        header_.stopPart = part;
        // Where reading stood, which is not always the start of the offending part. Returning
        // false lets callers pass the refusal straight on.
        header_.stopOffset = at_;
        header_.problem = problem;
        return false;
    }
    // The bytes end: the end of the file when they are all of it.
    bool ranOut(StandardHeader::Stop stop, StandardHeader::Part part, const std::string& where) {
        refuse(stop, part, "the file ends " + where);
        // With only the beginning of a file at hand, the bytes to come could still complete the
        // header, so it is not refused; headerNote says nothing about such a header.
        if (!whole_) header_.status = StandardHeader::UNDECIDED;
        return false;
    }
    // Past a comment's "#": through the LF or CR that ends it.
    bool skipComment() {
        while (at_ < size_ && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
        if (at_ == size_) return false;
        // Takes a single byte. Of a CR LF pair the LF is left over, and number() skips it as a
        // blank when another number follows.
        ++at_;
        return true;
    }
    // Blanks and comments, the digits, and the one byte that ends them.
    bool number(StandardHeader::Part part, uint32_t* value) {
        // Indexed by the part, so the order must match the values of StandardHeader::Part.
        static const char* const kNames[] = {"magic number", "width", "height", "maxval"};
        const std::string name = kNames[part];
        for (;;) {
            if (at_ == size_) return ranOut(StandardHeader::RAN_OUT, part, "before the " + name);
            const uint8_t b = bytes_[at_++];
            if (b == '#') {
                if (!skipComment()) return ranOut(StandardHeader::RAN_OUT, part, "in a comment before the " + name);
            } else if (!isBlank(b)) {
                // Steps back onto the first byte that is neither blank nor comment, so that the
                // digit test and the offset of a refusal both refer to it.
                --at_;
                break;
            }
        }
        if (!isDigit(bytes_[at_]))
            return refuse(StandardHeader::NO_NUMBER, part, "no number where the " + name + " should be");
        uint64_t v = 0;
        // Leading zeros count too: no number goes on for ever.
        for (size_t digits = 1;; ++digits) {
            // Checked before the digit is taken: "00000000003" is refused at its eleventh digit
            // although its value is 3.
            if (digits > kMostDigits)
                return refuse(StandardHeader::TOO_LARGE, part, "the " + name + " has more than 10 digits");
            // v is at most 2147483647 here, so ten times that plus a digit fits easily in 64 bits.
            // A ten-digit number such as 2147483648 passes the digit count and is caught by the
            // next test.
            v = v * 10 + (bytes_[at_++] - '0');
            if (v > kLargestNumber)
                return refuse(StandardHeader::TOO_LARGE, part, "the " + name + " is above 2147483647");
            // A number is complete only when a byte follows it, as the next one could be another
            // digit. "P4 8 1" without a further byte stops here for its height.
            if (at_ == size_) return ranOut(StandardHeader::RAN_OUT_AFTER, part, "right after the " + name);
            if (!isDigit(bytes_[at_])) break;
        }
        *value = static_cast<uint32_t>(v);
        // Exactly one byte is taken, whatever it is, because after the last number the next byte
        // may belong to the raster. So "3x2" gives 3 and then 2. If that byte is "#", the comment
        // is taken through its line end as well.
        if (bytes_[at_++] == '#' && !skipComment())
            return ranOut(StandardHeader::RAN_OUT_AFTER, part, "in a comment after the " + name);
        return true;
    }

    const uint8_t* bytes_;
    size_t size_;
    bool whole_;
    size_t at_ = 0;
    StandardHeader header_;
};

std::string pixels(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// "other readers see 3 x 2 pixels, maxval 255": no maxval for a bitmap, or
// without `withMaxval`.
std::string seenByOthers(const StandardHeader& standard, bool withMaxval = true) {
    const bool bitmap = standard.type == 1 || standard.type == 4;
    return "other readers see " + pixels(standard.width, standard.height) + " pixels" +
           (bitmap || !withMaxval ? "" : ", maxval " + std::to_string(standard.maxval));
}

} // namespace

StandardHeader readStandardHeader(const uint8_t* bytes, size_t size, bool wholeFile) {
    return HeaderReader(bytes, size, wholeFile).read();
}

std::string headerNote(const StandardHeader& standard, int32_t result, const FileInfoRecord& info, int32_t maxval) {
    if (standard.status == StandardHeader::UNDECIDED) return std::string();
    const bool bitmap = standard.type == 1 || standard.type == 4;
    // The filter refuses what the others can read. When both refuse, the next test returns no
    // note, since there is no difference to tell.
    if (result == RESULT_HEADER_SYNTAX && standard.status == StandardHeader::READ)
        return seenByOthers(standard) + "; this filter refuses the header";
    // Past this point the filter has read the header, so info and maxval can be compared.
    if (result != RESULT_OK) return std::string();

    const std::string ours = pixels(info.width, info.height);
    const std::string ourMaxval = bitmap ? "" : ", maxval " + std::to_string(maxval);
    if (standard.status == StandardHeader::REFUSED)
        return "other readers refuse the header (" + standard.problem + "); this filter reads " + ours + ourMaxval;
    const bool sameSize = standard.width == static_cast<uint32_t>(info.width) &&
                          standard.height == static_cast<uint32_t>(info.height);
    // The maxval of a bitmap is not part of its header, so it never makes a difference.
    const bool sameMaxval = bitmap || standard.maxval == static_cast<uint32_t>(maxval);
    if (sameSize && sameMaxval) return std::string();
    // The maxval is named only where it differs. With equal sizes and maxvals 255 and 15 the last
    // line gives "other readers see 3 x 2 pixels, maxval 255; this filter reads 3 x 2, maxval 15".
    if (sameMaxval) return seenByOthers(standard, false) + "; this filter reads " + ours;
    return seenByOthers(standard) + "; this filter reads " + ours + ourMaxval;
}

std::string rasterStartNote(const StandardHeader& standard, const uint8_t* head, size_t size,
                            uint64_t filterRasterOffset) {
    if (standard.status != StandardHeader::READ) return std::string();
    const std::string seen = seenByOthers(standard);
    // In a binary raster every byte counts, so a start that differs by one byte already shifts the
    // pixels.
    if (standard.type >= 4) {
        if (standard.rasterOffset == filterRasterOffset) return std::string();
        return seen + " and the raster from byte " + std::to_string(standard.rasterOffset) +
               "; this filter reads the header up to byte " + std::to_string(filterRasterOffset) +
               " and its raster from there";
    }
    if (standard.type == 1) return std::string(); // a P1 raster's comments: remarks.h
    // In a plain raster extra blanks change nothing, so offsets are not compared; only a comment
    // ahead of the first sample matters. head must be the bytes the header was read from, so that
    // the raster offset lies within size.
    size_t at = standard.rasterOffset;
    while (at < size && isBlank(head[at])) ++at;
    // If head ends within the blanks, nothing is known of what follows and no note is given.
    if (at == size || head[at] != '#') return std::string();
    return seen + " and skip the comment at byte " + std::to_string(at) +
           " before the raster; this filter's raster reader stops at it";
}
