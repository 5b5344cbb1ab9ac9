// pnmhost convert IN OUT [--to FORMAT] [--plain] [--invert], and with
// -o DIR [-j N] many files at once: streams IN through fltLoad, converts
// each row to the 1, 8 or 24 bits per pixel the format needs and saves it
// through fltSave at the same time (convertFile.h). The save goes to a
// temporary file that replaces OUT only when the save succeeded, so a
// failure never leaves a partial OUT and never loses what OUT held.
#include <cstdio>

#include "toolkit/host/batch.h"
#include "toolkit/host/commands.h"
#include "toolkit/host/convertFile.h"
#include "toolkit/host/formats.h"
#include "toolkit/host/strict.h"

namespace {

// Turns the command line into one ConvertOptions and hands it to convertFile, which does the work
// on each file. runConvert settles the arguments first and then takes one of two paths: with -o it
// gives runBatch a callback that converts one input to one output, without it it converts a single
// IN to OUT and prints the failure and remarks itself. Both paths share the same options, so a new
// switch has to be set before they part.
const char kHelp[] =
    "usage: pnmhost convert IN OUT [--to FORMAT] [--plain] [--invert] [--strict]\n"
    "                       [--as-loaded] [--quiet]\n"
    "       pnmhost convert --to FORMAT -o DIR [-j N] [--plain] [--invert] [--strict]\n"
    "                       [--as-loaded] [--quiet] FILE...\n"
    "\n"
    "Loads IN through the filter and saves it as OUT through fltSave, in the\n"
    "format OUT's name ends in, as netpbm writes it: .pbm, .pgm and .ppm (in\n"
    "any case) make a raw bitmap, graymap or pixmap (P4, P5, P6), and with\n"
    "--plain (or netpbm's -plain) the ASCII form (P1, P2, P3); .pnm keeps IN's\n"
    "kind, as pnmtopnm does. --to FORMAT names the format instead, in any\n"
    "case: pbm, pgm, ppm (raw unless --plain), pnm (IN's kind), pbm-ascii\n"
    "(P1), pbm-raw (P4), pgm-ascii (P2), pgm-raw (P5), ppm-ascii (P3), ppm-raw\n"
    "(P6), or the magic numbers P1..P6. A --to that contradicts OUT's\n"
    "extension gets a warning; an OUT of any other name, or '-', needs --to.\n"
    "\n"
    "Where other PNM readers see IN otherwise than this filter reads it (another\n"
    "size, maxval or raster start, or the digits of a P1 raster's comment read\n"
    "as pixels), OUT is not written and the file fails with what each side\n"
    "sees; --as-loaded writes what this filter reads, with the note.\n"
    "\n"
    "The filter loads at full range and nothing is scaled twice: a graymap\n"
    "saved as a graymap keeps its maxval and samples, 16-bit samples are\n"
    "scaled to 8 bits; gray becomes colour, colour becomes gray by luma, and a\n"
    "bitmap is made by a mid-gray threshold. --invert has the filter save the\n"
    "negative (a graymap's within its maxval).\n"
    "Rows stream from the load to the save as they are decoded, so an image of\n"
    "any height needs the memory of a few rows.\n"
    "\n"
    "With -o DIR (--output-dir) every FILE is an input, converted into the\n"
    "folder DIR under its base name with the format's extension (a/rose.ppm\n"
    "becomes DIR/rose.pgm), N files at a time (-j N, --jobs: 1 to 64, by\n"
    "default the number of cores; -j 1 converts one after another), with one\n"
    "progress bar over all of them. A missing DIR is created (its parent must\n"
    "exist). Each file is loaded and saved on its own\n"
    "and written as OUT is; a file that fails is named and the others go on.\n"
    "An output is never written twice: of inputs with one base name (a/x.ppm,\n"
    "b/x.ppm) the first given is converted and the others fail; an output that\n"
    "is one of the inputs fails too.\n"
    "\n"
    "Warnings on standard error leave the exit status as it is: samples above\n"
    "IN's maxval (the filter clamps them), bytes after IN's image (a second\n"
    "image among them: only the first is read), 16-bit samples saved as 8 bits\n"
    "(once per file), an OUT whose maxval came out as 0 (netpbm and ImageMagick\n"
    "refuse such files), and a note where other readers read IN's header\n"
    "otherwise (with --as-loaded). --strict makes any of them a failure of the\n"
    "file: OUT is then not written; --quiet (-q) drops the warnings. A batch\n"
    "shows the first warning of each kind and, at its end, how many files had\n"
    "it. An image of 0 x N or N x 0 pixels is refused before it is\n"
    "loaded; a failure says what IN's bytes show and the rows delivered.\n"
    "\n"
    "IN or OUT '-' is standard input or output; an IN that is a pipe, FIFO or\n"
    "device is first copied to a private temporary file (refused at once when\n"
    "its first bytes are no PNM magic number). OUT is written to a new\n"
    "temporary file beside it that replaces it only on success, keeping its\n"
    "permissions; a symbolic link OUT is written through, replacing the file\n"
    "it points to and keeping the link (in a shared sticky folder such as /tmp\n"
    "only a link of the user's or of the folder's owner). An OUT that is a\n"
    "terminal, pipe or device is written once the whole file is made. IN is\n"
    "never overwritten. An option given twice is an error. Exit status: 0 saved,\n"
    "1 a file failed, 2 usage, 130 interrupted (Ctrl-C; temporary files are\n"
    "removed).\n";

// Each rule is the long name, the one-letter form (0 for none) and whether a value follows.
// runConvert looks options up by the long name, so a spelling changed here must change there too.
const std::vector<OptionRule> kOptions = {
    {"--to", 0, true},           {"--plain", 0, false},   {"--invert", 0, false},   {"--output-dir", 'o', true},
    {"--jobs", 'j', true},       {"--strict", 0, false},  {"--as-loaded", 0, false}, {"--quiet", 'q', false},
};

} // namespace

// Returns the usage error for the first problem found, before any conversion starts. The checks
// build on each other: the file count is settled before files[0] and files[1] are read.
int runConvert(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    ParsedArgs parsed;
    std::string problem;
    if (!parseArgs(args, kOptions, &parsed, &problem)) return usageError("convert", problem);
    const Args& files = parsed.files;
    // Null without -o, and from here on the switch between the batch and the single conversion.
    const std::string* folder = parsed.value("--output-dir");
    unsigned jobs = 1;
    // Checked before the two forms part, so a bad -j is a usage error in either.
    if (!parseJobs(parsed.value("--jobs"), &jobs, &problem)) return usageError("convert", problem);
    if (folder && files.empty()) return usageError("convert", "no FILE given to convert into " + *folder);
    // One file gives "got 1 file(s)"; three give "got 3 file(s); -o DIR converts many", as a
    // longer list suggests a batch was meant. Past this test the single form has exactly two
    // names.
    if (!folder && files.size() != 2)
        return usageError("convert", "needs IN and OUT, got " + std::to_string(files.size()) + " file(s)" +
                                         (files.size() > 2 ? "; -o DIR converts many" : ""));
    const std::string* to = parsed.value("--to");
    const bool plain = parsed.has("--plain");
    // In a batch there is no single OUT whose extension could name the format, so none is passed
    // and --to has to decide.
    const FormatChoice choice = chooseFormat(to, plain, folder ? std::string() : files[1]);
    // For a batch without --to the general message is replaced by one that names the option to
    // add.
    if (!choice.ok()) return usageError("convert", folder && !to ? "-o DIR needs --to FORMAT" : choice.problem);

    ConvertOptions convert;
    // Null when no fixed format was chosen; the code and depth then keep their defaults, and
    // likeInput below tells convertFile to go by IN's kind.
    if (choice.format) {
        convert.formatCode = choice.format->code;
        convert.bitsPerPixel = choice.format->bitsPerPixel;
    }
    convert.likeInput = choice.likeInput;
    convert.plain = plain;
    convert.invert = parsed.has("--invert");
    convert.strict = parsed.has("--strict");
    convert.asLoaded = parsed.has("--as-loaded");
    const bool quiet = parsed.has("--quiet");
    if (folder) {
        convert.progress = false; // the batch has one bar
        // The callback captures by reference, so `filter` and `convert` must outlive every call,
        // and runBatch must be done with it on return. With several jobs calls can overlap and
        // share `convert`, so nothing may change it once the batch has started.
        return runBatch("convert", "converting", files, *folder, choice.kind(), jobs, quiet,
                        [&](const std::string& in, const std::string& out) {
                            return convertFile(filter, in, out, convert);
                        });
    }
    const std::string& in = files[0];
    const std::string& out = files[1];
    // Saving replaces OUT, so an OUT that is IN would cost the user the input. Equal names are
    // caught by the text alone; sameFile is there for one file under two names, such as x.ppm and
    // ./x.ppm. '-' is left out because as IN and as OUT it means two different streams: `convert -
    // -` is a valid filter.
    if (in != "-" && out != "-" && (in == out || sameFile(in, out)))
        return usageError("convert", "OUT is IN; refusing to overwrite the input");
    if (!choice.warning.empty() && !quiet) printWarning(displayName(out, true), choice.warning);
    // Comes before convertFile so that a strict failure leaves OUT untouched. --quiet hides only
    // the warning: with both options, a --to that contradicts OUT's extension still fails, and
    // just the failure line is printed.
    if (!choice.warning.empty() && convert.strict) {
        printFailure(displayName(out, true), kStrictFailure);
        return EXIT_FAILED;
    }

    const StreamOutcome o = convertFile(filter, in, out, convert);
    // A failure can lie on either side, so aboutOutput picks the name it is reported under: OUT's
    // when the output is at fault, otherwise IN's.
    if (!o.outcome.ok)
        printFailure(o.aboutOutput ? displayName(out, true) : displayName(in, false), o.outcome.message);
    // Printed after success and failure alike. Both names are passed because a remark may concern
    // either file.
    std::fputs(remarkLines(o.remarks, displayName(in, false), displayName(out, true), quiet).c_str(), stderr);
    return o.outcome.ok ? EXIT_OK : EXIT_FAILED;
}
