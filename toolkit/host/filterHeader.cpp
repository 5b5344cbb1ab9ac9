// The filter's header grammar over a file's bytes (see filterHeader.h).
#include "toolkit/host/filterHeader.h"

#include "pnm/pnmBytes.h"

namespace {

// The bytes one at a time, through a block of the file.
class ByteReader {
public:
    explicit ByteReader(FileBytes& file) : file_(file), size_(file.size()) {}
    // On false the position stays where it was, so at() then gives the count of bytes consumed.
    // got_ starts at 0, which makes the first call load a block.
    bool next(uint8_t* b) {
        if (at_ >= size_) return false;
        if (at_ < start_ || at_ >= start_ + got_) {
            start_ = at_;
            got_ = file_.readAt(at_, block_, sizeof block_);
            // A read of nothing before size_ counts as the end of the bytes. A short read is no
            // end: got_ bounds the block, and the next load starts at the first byte it lacks.
            if (got_ == 0) return false;
        }
        *b = block_[at_ - start_];
        ++at_;
        return true;
    }
    // Takes back one byte, and only after a next() that returned true.
    void giveBack() { --at_; }
    uint64_t at() const { return at_; }

private:
    FileBytes& file_;
    uint64_t size_;
    uint64_t at_ = 0, start_ = 0;
    size_t got_ = 0;
    uint8_t block_[4096];
};

// Serves one read(): the numbers build up in h_ and are not reset.
class Reading {
public:
    Reading(FileBytes& file, bool wholeFile) : in_(file), whole_(wholeFile) {}

    FilterHeader read() {
        uint8_t magic[2] = {0, 0};
        if (!in_.next(&magic[0]) || !in_.next(&magic[1])) return ranOut();
        if (magic[0] != 'P' || !isMagicDigit(magic[1])) {
            h_.result = RESULT_BAD_FORMAT;
            // Both bytes are read before either is judged, so a lone "X" has run out instead of
            // being a bad format. "X5" stops at 0, "P9" at 1.
            h_.end = magic[0] != 'P' ? 0 : 1;
            h_.byte = magic[0] != 'P' ? magic[0] : magic[1];
            return h_;
        }
        h_.type = magic[1] - '0';
        const bool bitmap = h_.type == 1 || h_.type == 4;
        const FilterHeader::Part last = bitmap ? FilterHeader::HEIGHT : FilterHeader::MAXVAL;
        bool started = false; // a digit of the width was seen: the part is WIDTH or later
        h_.part = FilterHeader::WIDTH;
        uint8_t b = 0;
        for (;;) {
            if (!in_.next(&b)) return ranOut();
            if (b == '#') {
                // The LF that closes a comment is consumed here and does not end a number: "12#x",
                // LF, "3" reads as 123.
                for (;;) {
                    if (!in_.next(&b)) {
                        h_.inComment = true;
                        return ranOut();
                    }
                    if (b == '\n') break;
                }
            } else if (isDigit(b)) {
                started = true;
                if (!append(b)) return syntax(b, true);
                h_.digits = true;
            } else if (!isPnmSpace(b)) {
                return syntax(b, false);
            } else if (!started) {
                // whitespace before the width
            } else if (h_.part == FilterHeader::WIDTH) {
                // One whitespace byte ends the width and no run is skipped after it. In "P5 3  4
                // 255" the second space ends a height without digits, which stays 0, and 4 becomes
                // the maxval.
                next(FilterHeader::HEIGHT);
            } else if (h_.part == last) {
                // The whitespace byte that ends the last number is already consumed, so the raster
                // starts right behind it: at 7 for "P4 3 2" and an LF.
                return done();
            } else { // the height of a graymap or pixmap: then a run of LF bytes
                next(FilterHeader::MAXVAL);
                do {
                    if (!in_.next(&b)) return ranOut();
                } while (b == '\n');
                // The byte that ended the run may be the maxval's first digit or a '#', so the
                // main loop has to see it again.
                in_.giveBack();
            }
        }
    }

private:
    void next(FilterHeader::Part part) {
        h_.part = part;
        h_.digits = false;
    }
    uint32_t* target() {
        return h_.part == FilterHeader::WIDTH ? &h_.width : h_.part == FilterHeader::HEIGHT ? &h_.height : &h_.maxval;
    }
    bool append(uint8_t digit) {
        const uint32_t limit = h_.part == FilterHeader::MAXVAL ? kFilterLargestMaxval : kFilterLargestDimension;
        uint32_t* value = target();
        const uint32_t d = digit - uint32_t{'0'};
        // Tests before multiplying, so the value cannot wrap. For the maxval, 6553 takes a 5
        // (65530 / 10 = 6553) but not a 6 (65529 / 10 = 6552).
        if (*value > (limit - d) / 10u) return false;
        *value = *value * 10u + d;
        return true;
    }
    bool complete() const {
        const bool bitmap = h_.type == 1 || h_.type == 4;
        return h_.part == (bitmap ? FilterHeader::HEIGHT : FilterHeader::MAXVAL) && h_.digits;
    }
    FilterHeader done() {
        h_.result = RESULT_OK;
        h_.end = in_.at();
        return h_;
    }
    // The bytes end: the header is complete once its last number has a digit.
    FilterHeader ranOut() {
        h_.end = in_.at();
        // Even a last number with digits stays undecided here, since the next byte could be
        // another digit.
        if (!whole_) {
            h_.undecided = true;
            return h_;
        }
        if (complete()) return done();
        h_.result = RESULT_READ_FAILED;
        return h_;
    }
    FilterHeader syntax(uint8_t b, bool tooLarge) {
        h_.result = RESULT_HEADER_SYNTAX;
        // The offending byte was consumed, so its offset is one back.
        h_.end = in_.at() - 1;
        h_.byte = b;
        h_.tooLarge = tooLarge;
        return h_;
    }

    ByteReader in_;
    bool whole_;
    FilterHeader h_;
};

} // namespace

FilterHeader readFilterHeader(FileBytes& bytes, bool wholeFile) { return Reading(bytes, wholeFile).read(); }

FilterHeader readFilterHeader(const uint8_t* bytes, size_t size, bool wholeFile) {
    BufferBytes buffer(bytes, size);
    return readFilterHeader(buffer, wholeFile);
}

PnmLayout layoutOf(const FilterHeader& header) {
    PnmLayout l;
    l.type = header.type;
    l.width = header.width;
    l.height = header.height;
    // The header keeps 0 for a bitmap, which has no maxval field; the layout gets 1, its largest
    // sample.
    l.maxval = header.type == 1 || header.type == 4 ? 1 : header.maxval;
    l.rasterOffset = header.end;
    return l;
}

const char* partName(FilterHeader::Part part) {
    // Indexed by Part, so the names must keep the enum's order.
    static const char* const kNames[] = {"the magic number", "the width", "the height", "the maxval"};
    return kNames[part];
}
