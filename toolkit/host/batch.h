// Many inputs converted into one folder, on several threads: `pnmhost
// convert --to FORMAT -o DIR FILE...` and `pnmhost png -o DIR FILE...`.
// Each output keeps its input's base name with the new extension; each
// file gets its own load and save, written as a single convert writes it,
// and a file that fails is reported while the others go on.
#ifndef PNMHOST_BATCH_H
#define PNMHOST_BATCH_H

#include <functional>
#include <string>

#include "toolkit/host/commands.h"
#include "toolkit/host/rowStream.h"

constexpr unsigned kMostJobs = 64;

// The jobs of -j (or --jobs): 1 to kMostJobs; the number of cores when not
// given. False with the problem.
bool parseJobs(const std::string* value, unsigned* jobs, std::string* problem);

// "out/x.pgm" for "in/x.ppm", folder "out" and extension "pgm".
std::string outputInFolder(const std::string& input, const std::string& folder, const std::string& extension);

using ConvertOne = std::function<StreamOutcome(const std::string& in, const std::string& out)>;

// Converts every input into `folder` with `convert`, on up to `jobs`
// threads, with one progress bar over all files ("converting 20 files into
// DIR"). An input given again (by the same name or another name of the
// same file) is converted once, with a warning. An output that another
// input of the batch already claimed (the same base name, or a file that a
// link makes the same), or that is an input itself, is not written: that
// input fails. Of each kind of warning only the first is shown, and at the
// end the count of files that had it; none when `quiet`. Returns the exit
// status.
int runBatch(const char* command, const char* verb, const Args& inputs, const std::string& folder,
             const std::string& extension, unsigned jobs, bool quiet, const ConvertOne& convert);

#endif // PNMHOST_BATCH_H
