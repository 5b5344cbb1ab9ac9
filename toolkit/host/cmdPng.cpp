// pnmhost png IN OUT.png: what the filter decoded, as a PNG. Bitmaps become
// 1-bit gray (1 is white, as loaded), graymaps 8-bit gray through their
// palette stretched by its largest entry (the filter's gray ramp runs only
// up to the maxval) or 16-bit gray scaled with the maxval, pixmaps 8- or
// 16-bit RGB scaled with the maxval. Written through a temporary file that
// replaces OUT only on success. Native builds only: it needs libpng.
#include <cstdio>
#include <cstring>
#include <vector>

#include "toolkit/host/commands.h"
#include "toolkit/host/image.h"

#ifdef PNMHOST_WITH_PNG
#include <png.h>
#endif

namespace {

const char kHelp[] =
    "usage: pnmhost png IN OUT.png\n"
    "\n"
    "Loads IN through the filter and writes the bitmap as a PNG: bitmaps black\n"
    "and white, graymaps through their palette or, at 16 bits, scaled with the\n"
    "maxval, pixmaps as RGB (8 or 16 bits). Native builds only.\n"
    "Exit status: 0 written, 1 failed, 2 usage.\n";

#ifdef PNMHOST_WITH_PNG

// Value v of a scale 0..from, on the scale 0..to, rounded.
uint32_t rescale(uint32_t v, uint32_t from, uint32_t to) {
    if (from == 0) return 0;
    if (v > from) v = from;
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * to + from / 2) / from);
}

// The PNG rows of the image, big-endian where 16 bits wide.
std::vector<uint8_t> pngRows(const HostImage& image, size_t* rowBytes, int* bitDepth, int* colorType) {
    const int32_t w = image.width();
    const int32_t bpp = image.bitsPerPixel();
    const bool sixteen = bpp == 16 || bpp == 48;
    const int channels = bpp >= 24 ? 3 : 1;
    *colorType = channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    *bitDepth = bpp == 1 ? 1 : sixteen ? 16 : 8;
    *rowBytes = bpp == 1 ? (static_cast<size_t>(w) + 7) / 8 : static_cast<size_t>(w) * channels * (sixteen ? 2 : 1);
    std::vector<uint8_t> rows(*rowBytes * static_cast<size_t>(image.height()) + 1);

    const uint32_t maxval = image.maxval > 0 ? static_cast<uint32_t>(image.maxval) : 0;
    const uint32_t paletteTop = static_cast<uint32_t>(paletteMaxval(image));
    const size_t samples = static_cast<size_t>(w) * channels;
    for (int32_t y = 0; y < image.height(); ++y) {
        const uint8_t* in = image.row(y);
        uint8_t* out = rows.data() + *rowBytes * static_cast<size_t>(y);
        if (bpp == 1) {
            std::memcpy(out, in, *rowBytes);
        } else if (bpp == 8) {
            const PaletteEntry* palette = image.bitmap.palette;
            const int32_t count = image.bitmap.descriptor.paletteCount;
            for (size_t x = 0; x < samples; ++x) {
                const uint32_t gray = in[x] < count ? palette[in[x]].c[0] : paletteTop;
                out[x] = static_cast<uint8_t>(rescale(gray, paletteTop, 255));
            }
        } else if (bpp == 24) {
            for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(rescale(in[i], maxval, 255));
        } else {
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t* s = in + 2 * i;
                const uint32_t v = image.lowByteFirst() ? s[0] | s[1] << 8 : s[0] << 8 | s[1];
                const uint32_t scaled = rescale(v, maxval, 65535);
                out[2 * i] = static_cast<uint8_t>(scaled >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(scaled & 0xFF);
            }
        }
    }
    return rows;
}

// libpng's part of the write, apart so that no local lives across its
// longjmp; false when libpng reported an error.
bool runLibpng(png_structp png, png_infop info, std::FILE* file, const HostImage& image, int bitDepth, int colorType,
               png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()),
                 bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Writes the PNG; false with libpng's message on failure.
bool writePng(const HostImage& image, const std::string& path, std::string* error) {
    size_t rowBytes = 0;
    int bitDepth = 0, colorType = 0;
    std::vector<uint8_t> rows = pngRows(image, &rowBytes, &bitDepth, &colorType);
    std::vector<png_bytep> rowPointers(static_cast<size_t>(image.height()) + 1);
    for (int32_t y = 0; y < image.height(); ++y) rowPointers[y] = rows.data() + rowBytes * static_cast<size_t>(y);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = "cannot create the file";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, [](png_structp p, png_const_charp m) {
        *static_cast<std::string*>(png_get_error_ptr(p)) = std::string("libpng: ") + m;
        png_longjmp(p, 1);
    }, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && runLibpng(png, info, file, image, bitDepth, colorType, rowPointers.data());
    if (!ok && error->empty()) *error = "libpng could not be set up";
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0 && ok) {
        *error = "the file could not be written";
        ok = false;
    }
    return ok;
}

#endif

} // namespace

int runPng(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    if (!pngAvailable()) return usageError("png", "this build has no PNG support (the native build has)");
#ifdef PNMHOST_WITH_PNG
    Args files, options;
    splitArgs(args, &files, &options);
    bool none = false;
    if (const std::string* o = unknownOption(options, nullptr, &none))
        return usageError("png", "unknown option '" + *o + "'");
    if (files.size() != 2)
        return usageError("png", "needs IN and OUT.png, got " + std::to_string(files.size()) + " file(s)");
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (in == out || sameFile(in, out)) return usageError("png", "OUT is IN; refusing to overwrite the input");

    HostImage image;
    const Outcome o = loadImage(filter, in, &image);
    if (!o.ok) {
        printFailure(in, o.message);
        return EXIT_FAILED;
    }
    const std::string temporary = out + ".pnmhost-" + std::to_string(processId()) + ".tmp";
    std::string error;
    if (!writePng(image, temporary, &error) || !replaceFile(temporary, out, &error)) {
        removeFile(temporary);
        printFailure(out, error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
#else
    (void)filter;
    return EXIT_FAILED;
#endif
}
