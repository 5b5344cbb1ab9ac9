// pnmhost check FILE...: loads every row of each file through fltLoad into
// a bitmap record sized from fltInfo, digesting the rows as they arrive,
// and says OK, or why not and how far the load got; with the remarks of
// remarks.h.
#include <cstdint>
#include <cstdio>
#include <string>

#include "toolkit/host/commands.h"
#include "toolkit/host/image.h"
#include "toolkit/host/progress.h"
#include "toolkit/host/remarks.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/strict.h"

namespace {

// Loads each named file in full through the filter, keeps none of it, and reports whether that
// worked. runCheck passes one Outcome through a chain of steps (describe, row stride, empty-image
// refusal, load), so the first failure skips the later ones and its message is what gets printed.
// During the load the strips go to a CheckSink, which at most folds them into a running hash.
// Remarks are drawn from the same SourceImage that the load has filled. Results go to stdout,
// failures and remarks to stderr.
const char kHelp[] =
    "usage: pnmhost check FILE... [--digest] [--strict] [--quiet]\n"
    "\n"
    "Loads each file through the filter into a bitmap sized from what fltInfo\n"
    "reports, and prints 'FILE: OK' with its size, bits per pixel and palette.\n"
    "A file that fails is named on standard error with the result code's name,\n"
    "number and meaning and the rows delivered before the failure; so is a file\n"
    "that changed while it was being read. Rows are taken as they arrive and not\n"
    "kept, so an image of any height needs the memory of a few rows. FILE '-' is\n"
    "standard input; a pipe, FIFO or device is first copied to a private\n"
    "temporary file. --digest adds a checksum of the loaded rows and of the\n"
    "palette, to compare loads between builds.\n"
    "On standard error, with the exit status as it is: a note where other PNM\n"
    "readers read the header otherwise (what they see), and a warning with the\n"
    "count of samples above the maxval (the filter clamps 8-bit ones to it and\n"
    "passes 16-bit ones on unchanged), and a warning for bytes after the image\n"
    "(a second image among them). A P1 raster gets a note where the digits 0\n"
    "and 1 of a comment became pixels (other readers skip the comment) and a\n"
    "warning with the count of bytes neither 0, 1 nor whitespace that the\n"
    "filter skipped. A failure says what the file's bytes show: another format\n"
    "by its signature, where the filter's header or raster ends early, the byte\n"
    "where its grammar stops. An image of 0 x N or N x 0 pixels is refused\n"
    "before it is loaded. --strict makes a note or warning a failure of the\n"
    "file; --quiet (-q) drops the warnings. Exit status: 0 all loaded, 1 a\n"
    "file failed, 2 usage, 130 interrupted.\n";

// 32-bit FNV-1a over bytes, continuing from `hash`.
uint32_t fnv1a(const uint8_t* bytes, size_t count, uint32_t hash) {
    // XOR before multiply is what makes this FNV-1a, and the unsigned product is meant to wrap at
    // 32 bits. Since the hash is carried on, strips hashed one after another give the same value
    // as all their bytes at once, so the strip height does not affect the digest. The single byte
    // 0x61, started from 2166136261, gives 0xe40c292c; a count of 0 returns `hash` unchanged.
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// The rows as delivered, digested when asked, and forgotten.
class CheckSink : public RowSink {
public:
    explicit CheckSink(bool digest) : digest_(digest) {}
    // Must run before rows(), which measures strips by the stride kept here; with the initial 0 it
    // would hash no bytes.
    int32_t begin(const SourceImage& source) override {
        stride_ = source.bitmap.rowStride;
        return RESULT_OK;
    }
    int32_t rows(const uint8_t* strip, int32_t, int32_t rowCount) override {
        // Whole strides are hashed, with whatever padding ends each row: 3 rows of stride 8 are 24
        // bytes. The cast comes first so that the product is computed in size_t, not in 32 bits.
        if (digest_) rows_ = fnv1a(strip, static_cast<size_t>(rowCount) * stride_, rows_);
        return RESULT_OK;
    }
    // ", rows 0x... palette 0x...": the rows as delivered and the palette
    // the kernel was given.
    std::string digestOf(const SourceImage& source) const {
        const int32_t entries = source.bitmap.descriptor.paletteCount;
        // Without palette entries no byte is hashed, so the digest shows the bare starting value,
        // 0x811c9dc5.
        const uint32_t palette = fnv1a(reinterpret_cast<const uint8_t*>(source.bitmap.palette),
                                       entries > 0 ? static_cast<size_t>(entries) * sizeof(PaletteEntry) : 0,
                                       2166136261u);
        // The text is 36 characters and its terminator, as %08x of a 32-bit value is 8 digits;
        // lengthen the wording only with this size in mind.
        char text[48];
        std::snprintf(text, sizeof text, ", rows 0x%08x palette 0x%08x", rows_, palette);
        return text;
    }

private:
    bool digest_;
    size_t stride_ = 0;
    // The FNV starting value. A sink is made for each file, so one file's digest does not run into
    // the next.
    uint32_t rows_ = 2166136261u;
};

} // namespace

// Usage errors return before any file is opened. After that a failing file only sets the status,
// which is never set back, and the loop goes on to the next.
int runCheck(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    ParsedArgs parsed;
    std::string problem;
    if (!parseArgs(args, {{"--digest", 0, false}, {"--strict", 0, false}, {"--quiet", 'q', false}}, &parsed, &problem))
        return usageError("check", problem);
    const Args& files = parsed.files;
    const bool digest = parsed.has("--digest");
    const bool strict = parsed.has("--strict");
    const bool quiet = parsed.has("--quiet");
    if (files.empty()) return usageError("check", "no file given");
    int stdinNames = 0;
    // Each comparison adds 0 or 1. Standard input can be consumed only once, so a second '-' is
    // refused up front, not halfway through the list.
    for (const std::string& file : files) stdinNames += file == "-";
    if (stdinNames > 1) return usageError("check", "'-' (standard input) given more than once");

    int status = EXIT_OK;
    for (const std::string& file : files) {
        const std::string label = displayName(file, false);
        InputFile input;
        std::string error;
        if (!input.open(file, &error)) {
            printFailure(label, error);
            status = EXIT_FAILED;
            continue;
        }
        SourceImage source;
        CheckSink sink(digest);
        Outcome o = describeSource(filter, input, &source);
        uint32_t stride = 0;
        // Rows too wide for 32-bit sizes are named before an empty image is.
        if (o.ok) o = rowStrideFor(source.width(), source.height(), source.bitsPerPixel(), &stride);
        // An image without pixels stops here, so the load and its progress bar start only with
        // rows to deliver.
        if (o.ok) o = refuseEmptyImage(source);
        if (o.ok) {
            const uint32_t height = static_cast<uint32_t>(source.height());
            // The byte total is multiplied in 64 bits: a stride of 65536 over 65536 rows is
            // 4294967296, which 32 bits would wrap to 0. The bar lives in this block, so it is
            // gone before a result line is printed.
            Progress progress("loading", label, static_cast<uint64_t>(stride) * height, height);
            o = loadRows(filter, input, &source, &sink, &progress);
        }
        Remarks remarks;
        // Done for failed files too, so what was noticed before the failure is still shown beneath
        // it.
        addSourceRemarks(source, false, &remarks);
        if (!o.ok) {
            printFailure(label, o.message);
            std::fputs(remarkLines(remarks, label, label, quiet).c_str(), stderr);
            status = EXIT_FAILED;
            continue;
        }
        // Tests the remarks themselves, not the printed lines, so --quiet does not weaken
        // --strict.
        if (strict && !remarks.empty()) {
            printFailure(label, kStrictFailure);
            std::fputs(remarkLines(remarks, label, label, quiet).c_str(), stderr);
            status = EXIT_FAILED;
            continue;
        }
        const int32_t entries = source.bitmap.descriptor.paletteCount;
        // The strings behind the c_str() calls are temporaries that last until the end of this
        // statement; don't move those pointers into variables.
        std::printf("%s: OK, %d x %d pixels, %d bpp, %u rows, %s%s\n", shownName(label).c_str(), source.width(),
                    source.height(), source.bitsPerPixel(), source.rowsDelivered,
                    entries > 0 ? ("palette of " + std::to_string(entries) + " entries").c_str() : "no palette",
                    digest ? sink.digestOf(source).c_str() : "");
        // stdout is usually buffered in full when redirected and stderr is not, so without the
        // flush a file's remarks could land ahead of its OK line.
        std::fflush(stdout); // the line, then what it needs to be read right
        std::fputs(remarkLines(remarks, label, label, quiet).c_str(), stderr);
    }
    return status;
}
