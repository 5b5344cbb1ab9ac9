// --strict: every note and warning on a file makes it a failure, and an
// output is then not written, for scripts and batches that must not go on
// with an image that lost something.
#ifndef PNMHOST_STRICT_H
#define PNMHOST_STRICT_H

#include "toolkit/host/image.h"
#include "toolkit/host/remarks.h"
#include "toolkit/host/rowPipe.h"

// The failure line's text for a file that --strict fails.
extern const char kStrictFailure[];

// On a writer's thread once its save succeeded, before OUT is put in
// place: waits until the load has ended (the source's remarks are counted
// only then) and refuses the output when the load succeeded and the source
// or `own` (the writer's remarks on OUT) has any.
Outcome strictAfterSave(RowPipe* pipe, const SourceImage& source, const Remarks& own);

#endif // PNMHOST_STRICT_H
