// pnmhost check FILE...: sizes a bitmap from fltInfo, loads every row
// through fltLoad and says OK, or why not and how far the load got.
#include <cstdio>

#include "commands.h"
#include "image.h"

namespace {

const char kHelp[] =
    "usage: pnmhost check FILE...\n"
    "\n"
    "Loads each file through the filter into a bitmap sized from what fltInfo\n"
    "reports, and prints 'FILE: OK' with its size, bits per pixel and palette.\n"
    "A file that fails is named on standard error with the result code's name,\n"
    "number and meaning and the rows delivered before the failure. Images\n"
    "larger than 512 MiB are refused. Exit status: 0 all loaded, 1 a file\n"
    "failed, 2 usage.\n";

} // namespace

int runCheck(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    Args files, options;
    splitArgs(args, &files, &options);
    if (!options.empty()) return usageError("check", "unknown option '" + options[0] + "'");
    if (files.empty()) return usageError("check", "no file given");

    int status = EXIT_OK;
    for (const std::string& file : files) {
        HostImage image;
        const Outcome o = loadImage(filter, file, &image);
        if (!o.ok) {
            // Rows are counted once the bitmap exists, that is once fltLoad ran.
            std::string message = o.message;
            if (image.bitmap.pixels)
                message += "; " + std::to_string(image.rowsDelivered) + " of " + std::to_string(image.height()) +
                           " rows delivered";
            printFailure(file, message);
            status = EXIT_FAILED;
            continue;
        }
        const int32_t entries = image.bitmap.descriptor.paletteCount;
        std::printf("%s: OK, %d x %d pixels, %d bpp, %u rows, %s\n", file.c_str(), image.width(),
                    image.height(), image.bitsPerPixel(), image.rowsDelivered,
                    entries > 0 ? ("palette of " + std::to_string(entries) + " entries").c_str() : "no palette");
    }
    return status;
}
