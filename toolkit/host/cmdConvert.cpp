// pnmhost convert IN OUT --to FORMAT [--invert]: streams IN through
// fltLoad, converts each row to the 1, 8 or 24 bits per pixel the format
// needs and saves it through fltSave at the same time (convertFile.h). The
// save goes to a temporary file that replaces OUT only when the save
// succeeded, so a failure never leaves a partial OUT and never loses what
// OUT held.
#include <cstdio>
#include <cstring>

#include "toolkit/host/commands.h"
#include "toolkit/host/convertFile.h"

namespace {

const char kHelp[] =
    "usage: pnmhost convert IN OUT --to FORMAT [--invert]\n"
    "\n"
    "Loads IN through the filter and saves it as OUT through fltSave.\n"
    "FORMAT: pbm-ascii (P1), pbm-raw (P4), pgm-ascii (P2), pgm-raw (P5),\n"
    "ppm-ascii (P3), ppm-raw (P6); the magic numbers P1..P6 are accepted too.\n"
    "16-bit samples are scaled to 8 bits with the file's maxval; gray becomes\n"
    "colour, colour becomes gray by luma, and a bitmap is made by a mid-gray\n"
    "threshold. --invert has the filter complement every row (a negative).\n"
    "Rows stream from the load to the save as they are decoded, so an image of\n"
    "any height needs the memory of a few rows.\n"
    "\n"
    "IN or OUT '-' is standard input or output; an IN that is a pipe, FIFO or\n"
    "device is first copied to a private temporary file. OUT is written to a\n"
    "new temporary file beside it that replaces it only on success, keeping\n"
    "its permissions; a symbolic link OUT is written through, replacing the\n"
    "file it points to and keeping the link. An OUT that is a terminal, pipe\n"
    "or device is written once the whole file is made. IN is never\n"
    "overwritten. Exit status: 0 saved, 1 failed, 2 usage, 130 interrupted\n"
    "(Ctrl-C; the temporary file is removed).\n";

struct Format {
    const char* name;
    const char* magic;
    int32_t code;
    int32_t bitsPerPixel;
};

constexpr Format kFormats[] = {
    {"pbm-ascii", "P1", FMT_PBM_ASCII, 1}, {"pbm-raw", "P4", FMT_PBM_RAW, 1},
    {"pgm-ascii", "P2", FMT_PGM_ASCII, 8}, {"pgm-raw", "P5", FMT_PGM_RAW, 8},
    {"ppm-ascii", "P3", FMT_PPM_ASCII, 24}, {"ppm-raw", "P6", FMT_PPM_RAW, 24},
};

const Format* formatNamed(const std::string& name) {
    for (const Format& f : kFormats)
        if (name == f.name || name == f.magic) return &f;
    return nullptr;
}

} // namespace

int runConvert(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    // --to takes the next argument; the rest splits into files and switches.
    Args rest;
    std::string to;
    bool haveTo = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        if (args[i] == "--to") {
            if (i + 1 == args.size()) return usageError("convert", "--to needs a format");
            to = args[++i];
            haveTo = true;
        } else if (args[i].compare(0, 5, "--to=") == 0) {
            to = args[i].substr(5);
            haveTo = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    Args files, options;
    splitArgs(rest, &files, &options);
    bool invert = false;
    if (const std::string* o = unknownOption(options, "--invert", &invert))
        return usageError("convert", "unknown option '" + *o + "'");
    if (!haveTo) return usageError("convert", "no --to FORMAT given");
    const Format* format = formatNamed(to);
    if (!format) return usageError("convert", "unknown format '" + to + "'");
    if (files.size() != 2)
        return usageError("convert", "needs IN and OUT, got " + std::to_string(files.size()) + " file(s)");
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (in != "-" && out != "-" && (in == out || sameFile(in, out)))
        return usageError("convert", "OUT is IN; refusing to overwrite the input");

    ConvertOptions convert;
    convert.formatCode = format->code;
    convert.bitsPerPixel = format->bitsPerPixel;
    convert.invert = invert;
    const StreamOutcome o = convertFile(filter, in, out, convert);
    if (!o.outcome.ok) {
        printFailure(o.aboutOutput ? displayName(out, true) : displayName(in, false), o.outcome.message);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
