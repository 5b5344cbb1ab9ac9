// The conversion of one PNM file into another through the filter, streamed
// row by row (rowStream.h): what `pnmhost convert` does for each file. It
// keeps no state outside the call, so conversions may run on several
// threads at once.
#ifndef PNMHOST_CONVERT_FILE_H
#define PNMHOST_CONVERT_FILE_H

#include <string>

#include "toolkit/host/rowStream.h"

struct ConvertOptions {
    int32_t formatCode = FMT_PPM_RAW; // the variant to save
    int32_t bitsPerPixel = 24;        // what that variant takes: 1, 8 or 24
    bool likeInput = false;           // instead the input's kind (formatLikeInput), ASCII when `plain`
    bool plain = false;
    bool invert = false;              // the filter saves the negative
    bool progress = true;             // a bar for a large image, when standard error is a terminal
    bool strict = false;              // a note or warning fails the file, and OUT is not written
    bool asLoaded = false;            // OUT written also where other readers see IN otherwise
};

// IN converted into OUT ("-" for standard input or output). The outcome
// concerns IN or OUT as it says; a saved graymap or pixmap whose maxval
// came out as 0 has a warning on OUT.
StreamOutcome convertFile(const FilterEntries& filter, const std::string& in, const std::string& out,
                          const ConvertOptions& options);

#endif // PNMHOST_CONVERT_FILE_H
