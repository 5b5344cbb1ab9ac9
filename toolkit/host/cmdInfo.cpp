// pnmhost info FILE... [--json]: fltInfo on each file, opened through the
// kernel; a table row, or a JSON object keyed by the record's field names,
// with the maxval the host reads from the header. A note when other readers
// read the header otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/host/commands.h"
#include "toolkit/host/formats.h"
#include "toolkit/host/image.h"
#include "toolkit/host/remarks.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/strict.h"
#include "toolkit/host/text.h"

namespace {

// Describes files without loading their rows, in two passes. runInfo first fills one Row per file,
// printing failures and notes to stderr as it goes, then hands all the rows to printJson or
// printTable. The second pass needs the complete set: the table's first column is as wide as its
// widest name, and the JSON is a single array. A Row's outcome decides how it is printed, so it
// must be final before the printers run.
const char kHelp[] =
    "usage: pnmhost info FILE... [--json] [--strict]\n"
    "\n"
    "Opens each file through the kernel and prints what fltInfo reports: format,\n"
    "width, height, bits per pixel, image size (row stride x height), row and\n"
    "colour order, page number and count, with the maxval of the header (1 for\n"
    "a bitmap). --json prints a JSON array with one object per file, keyed by\n"
    "the record's field names, \"maxval\", \"images\" (how many images the\n"
    "file holds one after another; the filter reads the first), \"format\"\n"
    "(the magic number, \"P6\") and \"imageSize\" (the image size in 64 bits,\n"
    "which the record's 32-bit size wraps).\n"
    "A file that fails is named on standard error with the result code's name,\n"
    "number and meaning. Where other PNM readers read the header otherwise (a\n"
    "second blank between numbers, a CR before the maxval, a comment inside a\n"
    "number, a comment before the raster), a note on standard error says what\n"
    "they see; so does one for a file of more than one image. A failure says\n"
    "what the file's bytes show. --strict makes a note a failure of the file.\n"
    "FILE '-' is standard input; a pipe, FIFO or device is first copied to a\n"
    "private temporary file. Exit status: 0 all described, 1 a file failed,\n"
    "2 usage, 130 interrupted.\n";

// What outlives the file's SourceImage, which is gone when its turn in the loop ends. The info,
// maxval and images are copied even when describing failed, so look at `outcome` before using
// them.
struct Row {
    std::string file;
    FileInfoRecord info;
    int32_t maxval; // 1 for a bitmap, as PBM's
    uint32_t images;  // one after another in the file
    Outcome outcome;
};

// An unknown code gives "?", never null, as both printers pass the result straight to %s.
const char* magicOf(int32_t formatCode) {
    const PnmFormat* format = formatOfCode(formatCode);
    return format ? format->magic : "?";
}

// Unlike the table, this keeps failed files, so the array has one object per argument, in the
// order given.
void printJson(const std::vector<Row>& rows) {
    std::printf("[\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const FileInfoRecord& f = r.info;
        // jsonString brings its own quotes, which is why this %s has none around it while the
        // magic number's does.
        std::printf("  {\"file\": %s, ", jsonString(r.file).c_str());
        // Three endings for the object: the full record; a result code with its message; or the
        // message alone, for a failure whose result is still RESULT_OK, where printing "result"
        // would look like success. Each closes the brace opened above.
        if (r.outcome.ok)
            std::printf("\"formatCode\": %d, \"width\": %d, \"height\": %d, \"bitsPerPixel\": %d, "
                        "\"imageSizeLow\": %u, \"imageSizeHigh\": %u, \"rowOrder\": %d, \"colorOrder\": %d, "
                        "\"pageNumber\": %d, \"pageCount\": %d, \"maxval\": %d, \"images\": %u, \"format\": \"%s\", "
                        "\"imageSize\": %s}",
                        f.formatCode, f.width, f.height, f.bitsPerPixel, f.imageSizeLow, f.imageSizeHigh,
                        f.rowOrder, f.colorOrder, f.pageNumber, f.pageCount, r.maxval, r.images,
                        magicOf(f.formatCode), std::to_string(exactImageSize(f)).c_str());
        else if (r.outcome.result != RESULT_OK)
            std::printf("\"result\": %d, \"error\": %s}", r.outcome.result, jsonString(r.outcome.message).c_str());
        else
            std::printf("\"error\": %s}", jsonString(r.outcome.message).c_str());
        // JSON allows no comma after the last element: of three rows, the first two get one.
        std::printf("%s\n", i + 1 < rows.size() ? "," : "");
    }
    std::printf("]\n");
}

// The name and the blanks that fill its column, by display width.
std::string padded(const std::string& name, size_t columns) {
    // Padded by hand because printf's field width counts bytes, not the columns a name takes on
    // screen. A name 5 columns wide in a column of 12 gets 7 blanks. The comparison guards the
    // unsigned subtraction, which would wrap to a huge count for a name wider than its column.
    const std::string shown = shownName(name);
    const size_t width = displayWidth(shown);
    return shown + std::string(columns > width ? columns - width : 0, ' ');
}

// No header row when no file was described.
void printTable(const std::vector<Row>& rows) {
    // The width of the heading "FILE", the least the column can be.
    size_t columns = 4;
    bool any = false;
    for (const Row& r : rows) {
        if (!r.outcome.ok) continue;
        any = true;
        // Measures the same shownName text that padded() prints; measuring the raw name could
        // misalign the rows. Failed files are passed over above, so a long name that is not
        // printed does not widen the table.
        const size_t width = displayWidth(shownName(r.file));
        if (width > columns) columns = width;
    }
    if (!any) return;
    // The field widths here and in the row format below must stay equal, column by column, or
    // headings and values drift apart.
    std::printf("%s  %-6s %-4s %10s %10s %6s %4s %10s %8s %10s %4s %5s\n", padded("FILE", columns).c_str(), "FORMAT",
                "CODE", "WIDTH", "HEIGHT", "MAXVAL", "BPP", "IMAGESIZE", "ROWORDER", "COLORORDER", "PAGE", "PAGES");
    for (const Row& r : rows) {
        if (!r.outcome.ok) continue;
        const FileInfoRecord& f = r.info;
        std::printf("%s  %-6s %-4d %10d %10d %6d %4d %10u %8d %10d %4d %5d\n", padded(r.file, columns).c_str(),
                    magicOf(f.formatCode), f.formatCode, f.width, f.height, r.maxval, f.bitsPerPixel,
                    f.imageSizeLow, f.rowOrder, f.colorOrder, f.pageNumber, f.pageCount);
    }
}

} // namespace

// A file that fails sets the status and the loop goes on, so the files that could be described are
// still printed.
int runInfo(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    ParsedArgs parsed;
    std::string problem;
    if (!parseArgs(args, {{"--json", 0, false}, {"--strict", 0, false}}, &parsed, &problem)) return usageError("info", problem);
    const Args& files = parsed.files;
    const bool json = parsed.has("--json");
    const bool strict = parsed.has("--strict");
    if (files.empty()) return usageError("info", "no file given");

    int status = EXIT_OK;
    std::vector<Row> rows(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Row& r = rows[i];
        r.file = files[i];
        SourceImage source;
        // Must be set before describeFile, which fills the record, or the image count used below
        // would not have been asked for.
        source.countImages = true;
        r.outcome = describeFile(filter, r.file, &source);
        r.info = source.info;
        r.maxval = source.maxval;
        r.images = source.images;
        if (!r.outcome.ok) {
            printFailure(r.file, r.outcome.message);
            status = EXIT_FAILED;
        }
        const std::string note = headerNoteOf(source);
        if (!note.empty()) printNote(r.file, note);
        // A count that reaches kMostImages is worded "at least", as it is then a lower bound and
        // not the exact number.
        if (r.images > 1)
            printNote(r.file, "the file holds " + std::string(r.images >= kMostImages ? "at least " : "") +
                                  std::to_string(r.images) +
                                  " images, one after another; the filter reads only the first");
        // Only a file that was fine so far is turned into a strict failure; otherwise its real
        // error would be overwritten and it would be reported twice.
        if (strict && r.outcome.ok && (!note.empty() || r.images > 1)) {
            // Replacing the outcome also changes the output: the file drops out of the table, and
            // its JSON object carries the error in place of the record.
            r.outcome = refused(kStrictFailure);
            printFailure(r.file, kStrictFailure);
            status = EXIT_FAILED;
        }
        // A PBM header has no maxval, so P1 and P4 files are given 1, the largest value of a
        // one-bit sample. Rows that failed are left alone, since their maxval is not printed.
        if (r.outcome.ok && (r.info.formatCode == FMT_PBM_ASCII || r.info.formatCode == FMT_PBM_RAW)) r.maxval = 1;
    }
    if (json)
        printJson(rows);
    else
        printTable(rows);
    return status;
}
