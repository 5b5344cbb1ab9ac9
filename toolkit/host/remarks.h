// What a user should know about a file beside its outcome, on standard
// error with the exit status unchanged: notes (other readers read the
// header or a P1 raster otherwise) and warnings (samples above the maxval,
// bytes after the image or skipped in a P1 raster).
#ifndef PNMHOST_REMARKS_H
#define PNMHOST_REMARKS_H

#include <string>
#include <vector>

#include "toolkit/host/image.h"

// What a remark is about, for a batch's summary (one warning per kind) and
// for the refusal of an output that other readers would see otherwise.
enum class RemarkKind {
    OTHER,
    HEADER,       // a note: other readers read the header otherwise
    P1_COMMENT,   // a note: digits of a comment in a P1 raster became pixels
    ABOVE_MAXVAL, // samples above the maxval
    TRAILING,     // bytes after the image
    P1_SKIPPED,   // bytes of a P1 raster skipped
    NARROWED,     // 16-bit samples saved as 8 bits
};

struct Remark {
    bool warning = false;     // else a note
    bool aboutOutput = false; // else about the input
    std::string text;
    RemarkKind kind = RemarkKind::OTHER;
};
using Remarks = std::vector<Remark>;

// What a batch's summary calls the warnings of a kind: "16-bit samples
// saved as 8 bits".
const char* remarkKindName(RemarkKind kind);

// The note on a header that other readers read otherwise than the filter,
// for a source that describeSource read; empty when there is none.
std::string headerNoteOf(const SourceImage& source);

// "12 samples above maxval 15, clamped to 15 on load" for a source loaded
// with such samples; empty when it had none. `converted`: the host scaled
// the samples into another format, clamping 16-bit ones too.
std::string aboveMaxvalWarning(const SourceImage& source, bool converted);

// The header note and the samples above the maxval, as remarks on the input.
void addSourceRemarks(const SourceImage& source, bool converted, Remarks* remarks);

// The note that refuses an output, by default, for a source that loaded or
// was described: other readers read its header otherwise, or a P1 raster's
// comment gave pixels. Empty when they see what the filter reads.
std::string otherPictureNote(const SourceImage& source);

// The failure of an output not written for that note.
std::string otherPictureRefusal(const std::string& note);

// The remarks without those that the refusal above already says.
Remarks withoutOtherPicture(const Remarks& remarks);

// The lines for standard error, each naming IN or OUT as given; without
// the warnings when `quiet` (--quiet).
std::string remarkLines(const Remarks& remarks, const std::string& in, const std::string& out, bool quiet = false);

#endif // PNMHOST_REMARKS_H
