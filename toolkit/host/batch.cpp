/*
 * Converts many inputs into one folder in two stages. A single-threaded plan first derives each
 * output path and settles clashes between inputs and outputs, so two jobs are not knowingly given
 * the same file. Worker threads then draw job indexes from an atomic counter and convert without a
 * lock, taking the mutex only to report a finished file. Warnings are thinned to the first file of
 * each kind, and the totals are printed after the threads have joined.
 */
#include "toolkit/host/batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/host/fileSystem.h"
#include "toolkit/host/nameMapping.h"
#include "toolkit/host/progress.h"

namespace {

struct Job {
    std::string in, out;
};

using FileKey = std::pair<uint64_t, uint64_t>; // device and file number

// False leaves *key as it was. For an output path, the caller takes false to mean that no file is
// there yet.
bool fileKey(const std::string& path, FileKey* key) {
    FileIdentity identity;
    if (!identityOf(path, &identity)) return false;
    *key = FileKey(identity.device, identity.index);
    return true;
}

// The files to convert, in the order given; each input whose output may not
// be written has its failure line in `refusals`, and an input given again
// (by another name too) a warning there.
std::vector<Job> plan(const Args& inputs, const std::string& folder, const std::string& extension,
                      std::string* refusals, bool* refused) {
    // All inputs are entered before any output is checked, so an output that would overwrite an
    // input later in the list is caught too. emplace keeps the first name given for a file.
    std::map<FileKey, std::string> inputFiles;
    std::vector<std::pair<bool, FileKey>> inputKeys(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        inputKeys[i].first = fileKey(inputs[i], &inputKeys[i].second);
        if (inputKeys[i].first) inputFiles.emplace(inputKeys[i].second, inputs[i]);
    }
    std::map<std::string, size_t> claimedNames; // by fileNameKey of the final path: the input that claimed it
    std::map<FileKey, size_t> claimedFiles;     // existing outputs, which links may make one
    std::vector<Job> jobs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& in = inputs[i];
        if (wasRenamed(in)) { // it would claim another input's output
            *refusals += failureLine(in, kRenamedRefusal);
            *refused = true;
            // Nothing is claimed for this input, so another one may still take the same output
            // name. It stays in inputFiles, though, and no output may land on it.
            continue;
        }
        const std::string out = outputInFolder(in, folder, extension);
        // An output that does not exist yet has no file key, so a clash between two new outputs
        // can only be seen by name.
        const std::string name = fileNameKey(finalPathOf(out));
        FileKey key;
        const bool exists = fileKey(out, &key);
        const auto input = exists ? inputFiles.find(key) : inputFiles.end();
        const auto byName = claimedNames.find(name);
        const auto byFile = exists ? claimedFiles.find(key) : claimedFiles.end();
        // inputs.size() stands for "no claimant".
        const size_t claimant = byName != claimedNames.end() ? byName->second
                                : byFile != claimedFiles.end() ? byFile->second
                                                               : inputs.size();
        // With folder "out", a/x.ppm and then ./a/x.ppm both lead to out/x.pgm and are one file,
        // so the second only gets a warning. With b/x.ppm as the second the files differ, and it
        // is refused below.
        const bool again = claimant < inputs.size() &&
                           (inputs[claimant] == in || (inputKeys[i].first && inputKeys[claimant].first &&
                                                       inputKeys[i].second == inputKeys[claimant].second));
        if (again) {
            *refusals += warningLine(in, "given more than once; converted once");
            continue;
        }
        if (input != inputFiles.end() || claimant < inputs.size()) {
            const std::string whose = input == inputFiles.end() ? "also that of " + inputs[claimant]
                                      : input->second == in      ? "the input itself"
                                                                 : "the input " + input->second;
            *refusals += failureLine(in, "its output " + out + " is " + whose + "; not converted");
            *refused = true;
            continue;
        }
        // Reached only when the name is unclaimed, so emplace does insert. The index stored is the
        // one into inputs, not into jobs.
        claimedNames.emplace(name, i);
        if (exists) claimedFiles.emplace(key, i);
        jobs.push_back(Job{in, out});
    }
    return jobs;
}

std::string baseName(const std::string& path) {
#ifdef _WIN32
    // The colon counts as a separator here, so "C:x.ppm" gives "x.ppm".
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The warnings of a batch: the first of each kind shown, the files that
// had one counted.
class WarningSummary {
public:
    explicit WarningSummary(bool quiet) : quiet_(quiet) {}
    // The remarks of one file to show now.
    Remarks shown(const Remarks& remarks) {
        Remarks kept;
        std::vector<RemarkKind> counted;
        for (const Remark& r : remarks) {
            if (!r.warning) {
                kept.push_back(r);
                continue;
            }
            if (quiet_) continue;
            Seen& seen = kinds_[r.kind];
            // A file with several warnings of one kind adds only one to that kind's count.
            if (std::find(counted.begin(), counted.end(), r.kind) == counted.end()) {
                counted.push_back(r.kind);
                ++seen.files;
            }
            // The count stays 1 throughout the first file, so all of its warnings of this kind are
            // kept.
            if (seen.files == 1) kept.push_back(r);
        }
        return kept;
    }
    // "pnmhost: warning: 16-bit samples saved as 8 bits in 500 files ...".
    std::string closingLines() const {
        std::string lines;
        // A kind seen in a single file was already shown in full. When quiet, kinds_ stays empty
        // and no line results.
        for (const auto& k : kinds_)
            if (k.second.files > 1)
                lines += "pnmhost: warning: " + std::string(remarkKindName(k.first)) + " in " +
                         std::to_string(k.second.files) + " files (the first named above)\n";
        return lines;
    }

private:
    struct Seen {
        uint64_t files = 0;
    };
    bool quiet_;
    std::map<RemarkKind, Seen> kinds_;
};

} // namespace

bool parseJobs(const std::string* value, unsigned* jobs, std::string* problem) {
    if (!value) {
        // hardware_concurrency may return 0 when the number is not known; that becomes one job.
        const unsigned cores = std::thread::hardware_concurrency();
        *jobs = cores == 0 ? 1 : cores > kMostJobs ? kMostJobs : cores;
        return true;
    }
    unsigned n = 0;
    bool digits = !value->empty() && value->size() <= 3;
    for (char c : *value) {
        digits = digits && c >= '0' && c <= '9';
        // A long or non-digit value may wrap n, but digits is false by then and n is not used.
        // "064" passes as 64.
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits || n < 1 || n > kMostJobs) {
        *problem = "-j takes a number of jobs from 1 to " + std::to_string(kMostJobs) + ", not '" + *value + "'";
        return false;
    }
    *jobs = n;
    return true;
}

std::string outputInFolder(const std::string& input, const std::string& folder, const std::string& extension) {
    std::string base = baseName(input);
    const size_t dot = base.find_last_of('.');
    // Only the last extension goes: "a.b.ppm" becomes "a.b.pgm". A leading dot is part of the
    // name, so ".ppm" becomes ".ppm.pgm".
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    // An empty folder counts as already separated; otherwise the added slash would turn the output
    // into a path from the root.
    const char last = folder.empty() ? '/' : folder.back();
#ifdef _WIN32
    const bool separated = last == '/' || last == '\\' || last == ':';
#else
    const bool separated = last == '/';
#endif
    return folder + (separated ? "" : "/") + base + "." + extension;
}

int runBatch(const char* command, const char* verb, const Args& inputs, const std::string& folder,
             const std::string& extension, unsigned jobs, bool quiet, const ConvertOne& convert) {
    // Checked before the folder is made, so a usage error leaves nothing behind.
    for (const std::string& in : inputs)
        if (in == "-") return usageError(command, "'-' (standard input) has no name to keep in " + folder);
    std::string folderError;
    if (!makeFolder(folder, &folderError)) {
        printFailure(folder, folderError);
        return EXIT_FAILED;
    }
    std::string refusals;
    bool failed = false;
    const std::vector<Job> work = plan(inputs, folder, extension, &refusals, &failed);
    std::fputs(refusals.c_str(), stderr);

    std::mutex lock; // the bar, standard error, the summary and the flags below
    WarningSummary summary(quiet);
    Progress progress(std::string(verb) + " " + std::to_string(work.size()) + (work.size() == 1 ? " file" : " files") +
                          " into " + folder,
                      static_cast<uint32_t>(work.size()));
    uint32_t finished = 0;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // fetch_add hands each index to one thread only. Every thread runs past the end once,
        // which is how it stops.
        for (size_t i; (i = next.fetch_add(1)) < work.size();) {
            const Job& job = work[i];
            StreamOutcome o;
            std::string lines;
            try {
                // Runs outside the lock, so `convert` must bear being called from several threads
                // at once.
                o = convert(job.in, job.out);
                if (!o.outcome.ok) lines = failureLine(o.aboutOutput ? job.out : job.in, o.outcome.message);
            } catch (const std::exception& e) { // no exception may leave a thread
                o.outcome = refused(dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what());
                o.remarks.clear();
                lines = failureLine(job.in, o.outcome.message);
            }
            std::lock_guard<std::mutex> guard(lock);
            lines += remarkLines(summary.shown(o.remarks), job.in, job.out);
            if (!lines.empty()) {
                // The bar shares the terminal with these lines, so it is hidden before they are
                // written.
                progress.hide();
                std::fputs(lines.c_str(), stderr);
            }
            if (!o.outcome.ok) failed = true;
            // Counted under the lock, so the bar gets 1, 2, 3 in order, whichever job finishes.
            progress.done(++finished);
        }
    };

    // The calling thread is one of the workers: 8 jobs and 3 files start 2 more threads. With no
    // work none are started, and worker() returns at once.
    const size_t workers = jobs < work.size() ? jobs : work.size();
    std::vector<std::thread> threads;
    threads.reserve(workers); // no allocation once a thread runs
    for (size_t k = 1; k < workers; ++k) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // fewer threads: the ones running take the rest
        }
    }
    worker(); // this thread works too
    // The threads use this function's locals by reference, so they must end before it returns.
    // After the joins, summary and failed can be read without the lock.
    for (std::thread& t : threads) t.join();
    progress.hide();
    std::fputs(summary.closingLines().c_str(), stderr);
    return failed ? EXIT_FAILED : EXIT_OK;
}
