// pnmhost check FILE...: sizes a bitmap from fltInfo, loads every row
// through fltLoad and says OK, or why not and how far the load got.
#include <cstdint>
#include <cstdio>
#include <string>

#include "toolkit/host/commands.h"
#include "toolkit/host/image.h"

namespace {

const char kHelp[] =
    "usage: pnmhost check FILE... [--digest]\n"
    "\n"
    "Loads each file through the filter into a bitmap sized from what fltInfo\n"
    "reports, and prints 'FILE: OK' with its size, bits per pixel and palette.\n"
    "A file that fails is named on standard error with the result code's name,\n"
    "number and meaning and the rows delivered before the failure. Images\n"
    "larger than 512 MiB are refused. --digest adds a checksum of the loaded\n"
    "rows and of the palette, to compare loads between builds. Exit status:\n"
    "0 all loaded, 1 a file failed, 2 usage.\n";

// 32-bit FNV-1a over bytes, continuing from `hash`.
uint32_t fnv1a(const uint8_t* bytes, size_t count, uint32_t hash = 2166136261u) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// " rows 0x... palette 0x...": the bitmap rows as delivered and the palette
// the kernel was given.
std::string digestOf(const HostImage& image) {
    const uint32_t rows = fnv1a(image.bitmap.pixels, static_cast<size_t>(image.rowsDelivered) * image.bitmap.rowStride);
    const int32_t entries = image.bitmap.descriptor.paletteCount;
    const uint32_t palette = fnv1a(reinterpret_cast<const uint8_t*>(image.bitmap.palette),
                                   entries > 0 ? static_cast<size_t>(entries) * sizeof(PaletteEntry) : 0);
    char text[48];
    std::snprintf(text, sizeof text, ", rows 0x%08x palette 0x%08x", rows, palette);
    return text;
}

} // namespace

int runCheck(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    Args files, options;
    splitArgs(args, &files, &options);
    bool digest = false;
    if (const std::string* o = unknownOption(options, "--digest", &digest))
        return usageError("check", "unknown option '" + *o + "'");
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
        std::printf("%s: OK, %d x %d pixels, %d bpp, %u rows, %s%s\n", file.c_str(), image.width(),
                    image.height(), image.bitsPerPixel(), image.rowsDelivered,
                    entries > 0 ? ("palette of " + std::to_string(entries) + " entries").c_str() : "no palette",
                    digest ? digestOf(image).c_str() : "");
    }
    return status;
}
