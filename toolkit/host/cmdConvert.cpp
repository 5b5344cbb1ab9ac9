// pnmhost convert IN OUT --to FORMAT [--invert]: loads IN through the
// filter, converts the bitmap to the 1, 8 or 24 bits per pixel the format
// needs and saves it through fltSave. The save goes to a temporary file
// beside OUT that replaces OUT only when the save succeeded, so a failure
// never leaves a partial OUT and never loses what OUT held.
#include <cstdio>
#include <cstring>

#include "toolkit/host/commands.h"
#include "toolkit/host/image.h"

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
    "OUT is written through a temporary file beside it and replaced only on\n"
    "success; IN is never overwritten. Exit status: 0 saved, 1 failed, 2 usage.\n";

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
    if (in == out || sameFile(in, out)) return usageError("convert", "OUT is IN; refusing to overwrite the input");

    HostImage source;
    Outcome o = loadImage(filter, in, &source);
    if (!o.ok) {
        printFailure(in, o.message);
        return EXIT_FAILED;
    }
    HostImage target;
    o = convertImage(source, format->bitsPerPixel, &target);
    if (!o.ok) {
        printFailure(in, o.message);
        return EXIT_FAILED;
    }

    const std::string temporary = out + ".pnmhost-" + std::to_string(processId()) + ".tmp";
    o = saveImage(filter, target, temporary, format->code, invert);
    if (!o.ok) {
        removeFile(temporary);
        printFailure(out, o.message + (o.result == RESULT_OPEN_FAILED ? ": cannot create a file in its folder" : ""));
        return EXIT_FAILED;
    }
    std::string error;
    if (!replaceFile(temporary, out, &error)) {
        removeFile(temporary);
        printFailure(out, error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
