// One input streamed into one output at constant memory: fltLoad runs on
// the calling thread and puts every row, as the writer transforms it, into
// a small pipe of rows; the writer runs on a thread of its own and takes the
// rows from the pipe into its output. A failed load ends the writer, a
// failed writer ends the load, and the outcome names the first cause.
// Nothing is shared between calls: streams may run side by side.
#ifndef PNMHOST_ROW_STREAM_H
#define PNMHOST_ROW_STREAM_H

#include <string>

#include "toolkit/host/image.h"
#include "toolkit/host/remarks.h"
#include "toolkit/host/rowPipe.h"

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Before the load, with no file written yet: what cannot be written.
    virtual Outcome check(const SourceImage& source) = 0;
    // On the load thread once the palette is set, before any row: the bytes
    // of a transformed row.
    virtual Outcome begin(const SourceImage& source, size_t* rowBytes) = 0;
    // On the load thread: one source row into a pipe slot.
    virtual void transform(const uint8_t* in, uint8_t* out) = 0;
    // On the writer's thread, after begin: the rows from the pipe into the
    // output's temporary file.
    virtual Outcome write(RowPipe* pipe, const OutputFile& output) = 0;
    // Once OUT is in place: what a user should know of it.
    virtual void addRemarks(Remarks*) const {}
};

struct StreamOutcome {
    Outcome outcome;
    bool aboutOutput = false; // the outcome concerns OUT, else IN
    Remarks remarks;          // on IN as described and loaded, and on OUT once in place
};

// IN through the filter and `writer` into OUT, which is replaced (or
// written) only when everything succeeded. The remarks on IN are those of
// a conversion (addSourceRemarks). Unless `asLoaded`, an IN that other
// readers see otherwise (otherPictureNote) is not written: before the load
// when its header tells, after it when its P1 raster does.
StreamOutcome streamFile(const FilterEntries& filter, const std::string& in, const std::string& out,
                         RowWriter* writer, bool asLoaded);

#endif // PNMHOST_ROW_STREAM_H
