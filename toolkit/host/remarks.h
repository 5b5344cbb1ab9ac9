// What a user should know about a file beside its outcome, on standard
// error with the exit status unchanged: notes (other readers read the
// header otherwise) and warnings (samples above the maxval, a saved maxval
// of 0).
#ifndef PNMHOST_REMARKS_H
#define PNMHOST_REMARKS_H

#include <string>
#include <vector>

#include "toolkit/host/image.h"

struct Remark {
    bool warning = false;     // else a note
    bool aboutOutput = false; // else about the input
    std::string text;
};
using Remarks = std::vector<Remark>;

// The note on a header that other readers read otherwise than the filter,
// for a source that describeSource read; empty when there is none.
std::string headerNoteOf(const SourceImage& source);

// "12 samples above maxval 15, clamped to 15 on load" for a source loaded
// with such samples; empty when it had none. `converted`: the host scaled
// the samples into another format, clamping 16-bit ones too.
std::string aboveMaxvalWarning(const SourceImage& source, bool converted);

// The header note and the samples above the maxval, as remarks on the input.
void addSourceRemarks(const SourceImage& source, bool converted, Remarks* remarks);

// The lines for standard error, each naming IN or OUT as given.
std::string remarkLines(const Remarks& remarks, const std::string& in, const std::string& out);

#endif // PNMHOST_REMARKS_H
