// pnmhost png IN OUT.png: what the filter decoded, as a PNG. Bitmaps become
// 1-bit gray (1 is white, as loaded), graymaps 8-bit gray through their
// palette (which the filter spans over 0..255) or 16-bit gray scaled from
// the bitmap's gray window, pixmaps 8- or 16-bit RGB as the filter scaled
// them to the full range. Rows stream from fltLoad to libpng's
// row writer on a thread of its own (rowStream.h), into a temporary file
// that replaces OUT only on success; with -o DIR many files at once
// (batch.h). Native builds only: it needs libpng.
#include <cstdio>
#include <cstring>
#include <vector>

#include "pnm/rowGeometry.h"
#include "toolkit/host/batch.h"
#include "toolkit/host/commands.h"
#include "toolkit/host/rowConvert.h"
#include "toolkit/host/rowStream.h"
#include "toolkit/host/strict.h"

#ifdef PNMHOST_WITH_PNG
#include <png.h>
#include <unistd.h>
#endif

namespace {

const char kHelp[] =
    "usage: pnmhost png IN OUT.png [--strict] [--as-loaded] [--quiet]\n"
    "       pnmhost png -o DIR [-j N] [--strict] [--as-loaded] [--quiet] FILE...\n"
    "\n"
    "Loads IN through the filter and writes the bitmap as a PNG: bitmaps black\n"
    "and white, graymaps through their palette or, at 16 bits, scaled with the\n"
    "maxval, pixmaps as RGB (8 or 16 bits). Rows are written as they arrive.\n"
    "With -o DIR (--output-dir) every FILE is an input, written into the folder\n"
    "DIR as its base name with .png, N files at a time (-j N, --jobs: 1 to 64,\n"
    "by default the number of cores), as convert -o does. Samples above the\n"
    "maxval are clamped, with a warning. IN and OUT '-' and symbolic links are\n"
    "handled as by convert, and so are an IN that other readers see otherwise\n"
    "(not written unless --as-loaded), --strict, --quiet, an image of no pixels\n"
    "and failures. Native builds only. Exit status: 0 written, 1 a\n"
    "file failed, 2 usage, 130 interrupted.\n";

#ifdef PNMHOST_WITH_PNG

const std::vector<OptionRule> kOptions = {{"--output-dir", 'o', true}, {"--jobs", 'j', true}, {"--strict", 0, false},
                                          {"--as-loaded", 0, false},   {"--quiet", 'q', false}};

// Value v of a scale 0..from, on the scale 0..to, rounded.
uint32_t rescale(uint32_t v, uint32_t from, uint32_t to) {
    if (from == 0) return 0;
    if (v > from) v = from;
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * to + from / 2) / from);
}

// libpng's part of the write, apart so that no local lives across its
// longjmp: the header, then every row as it leaves the pipe. False when
// libpng reported an error or the pipe stopped (*stopped).
bool runLibpng(png_structp png, png_infop info, std::FILE* file, png_uint_32 width, png_uint_32 height, int bitDepth,
               int colorType, RowPipe* pipe, bool* stopped) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX); // as wide and as high as a PNG can be
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        const uint8_t* row = pipe->slotToDrain();
        if (!row) {
            *stopped = true;
            return false;
        }
        png_write_row(png, row);
        pipe->drained();
    }
    png_write_end(png, nullptr);
    return true;
}

// The loaded rows as PNG rows, big-endian where 16 bits wide.
class PngWriter : public RowWriter {
public:
    explicit PngWriter(bool strict) : strict_(strict) {}
    Outcome check(const SourceImage& source) override {
        const Outcome empty = refuseEmptyImage(source);
        if (!empty.ok) return empty;
        const int32_t bpp = source.bitsPerPixel();
        const int32_t w = source.width() > 0 ? source.width() : 0;
        const int64_t bytes = rowgeometry::exactRowData(bpp, w);
        if (bytes > INT32_MAX) return refused("rows of " + std::to_string(w) + " pixels are too wide for a PNG row");
        rowBytes_ = static_cast<size_t>(bytes);
        return Outcome();
    }

    Outcome begin(const SourceImage& source, size_t* rowBytes) override {
        source_ = &source;
        width_ = source.width();
        height_ = source.height();
        bpp_ = source.bitsPerPixel();
        lowByteFirst_ = source.lowByteFirst();
        // The filter loads at full range: 16-bit gray samples lie in the
        // bitmap's window, pixmap samples on 0..255 or 0..65535.
        const int32_t window = source.bitmap.descriptor.grayMaxValue;
        maxval_ = bpp_ == 16 ? (window > 0 ? static_cast<uint32_t>(window) : 0) : bpp_ == 48 ? 65535 : 255;
        paletteCount_ = source.bitmap.descriptor.paletteCount;
        std::memcpy(palette_, source.bitmap.palette, sizeof palette_);
        *rowBytes = rowBytes_;
        return Outcome();
    }

    void transform(const uint8_t* in, uint8_t* out) override {
        const size_t samples = static_cast<size_t>(width_) * (bpp_ >= 24 ? 3 : 1);
        if (bpp_ == 1) {
            std::memcpy(out, in, rowBytes_);
        } else if (bpp_ == 8) {
            for (size_t x = 0; x < samples; ++x) {
                uint8_t rgb[3];
                paletteColour(palette_, paletteCount_, in[x], rgb);
                out[x] = rgb[0]; // a graymap's entries are gray
            }
        } else if (bpp_ == 24) {
            for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(rescale(in[i], maxval_, 255));
        } else {
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t* s = in + 2 * i;
                const uint32_t v = lowByteFirst_ ? s[0] | s[1] << 8 : s[0] << 8 | s[1];
                const uint32_t scaled = rescale(v, maxval_, 65535);
                out[2 * i] = static_cast<uint8_t>(scaled >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(scaled & 0xFF);
            }
        }
    }

    Outcome write(RowPipe* pipe, const OutputFile& output) override {
        const int fd = dup(static_cast<int>(output.file()));
        std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!file) {
            if (fd >= 0) close(fd);
            return refused("cannot write the temporary file");
        }
        std::string error;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, [](png_structp p, png_const_charp m) {
            *static_cast<std::string*>(png_get_error_ptr(p)) = std::string("libpng: ") + m;
            png_longjmp(p, 1);
        }, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        const bool sixteen = bpp_ == 16 || bpp_ == 48;
        const int colorType = bpp_ >= 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        const int bitDepth = bpp_ == 1 ? 1 : sixteen ? 16 : 8;
        bool stopped = false;
        bool ok = png && info &&
                  runLibpng(png, info, file, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_),
                            bitDepth, colorType, pipe, &stopped);
        if (!ok && error.empty()) error = "libpng could not be set up";
        png_destroy_write_struct(&png, &info);
        if (std::fclose(file) != 0 && ok) {
            error = "the file could not be written";
            ok = false;
        }
        if (ok) return strict_ ? strictAfterSave(pipe, *source_, Remarks()) : Outcome();
        Outcome o = refused(error);
        if (stopped) o.result = HOST_STOPPED; // the load failed and says why
        return o;
    }

private:
    size_t rowBytes_ = 0;
    int32_t width_ = 0, height_ = 0, bpp_ = 0, paletteCount_ = 0;
    bool lowByteFirst_ = false;
    uint32_t maxval_ = 0;
    PaletteEntry palette_[FLT_MAX_PALETTE] = {};
    bool strict_;
    const SourceImage* source_ = nullptr;
};

#endif

} // namespace

int runPng(const FilterEntries& filter, const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    if (!pngAvailable()) return usageError("png", "this build has no PNG support (the native build has)");
#ifdef PNMHOST_WITH_PNG
    ParsedArgs parsed;
    std::string problem;
    if (!parseArgs(args, kOptions, &parsed, &problem)) return usageError("png", problem);
    const Args& files = parsed.files;
    const std::string* folder = parsed.value("--output-dir");
    unsigned jobs = 1;
    if (!parseJobs(parsed.value("--jobs"), &jobs, &problem)) return usageError("png", problem);
    const bool strict = parsed.has("--strict");
    const bool asLoaded = parsed.has("--as-loaded");
    const bool quiet = parsed.has("--quiet");
    if (folder) {
        if (files.empty()) return usageError("png", "no FILE given to write into " + *folder);
        return runBatch("png", "writing", files, *folder, "png", jobs, quiet,
                        [&](const std::string& in, const std::string& out) {
                            PngWriter writer(strict);
                            return streamFile(filter, in, out, &writer, asLoaded);
                        });
    }
    if (files.size() != 2)
        return usageError("png", "needs IN and OUT.png, got " + std::to_string(files.size()) + " file(s)");
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (in != "-" && out != "-" && (in == out || sameFile(in, out)))
        return usageError("png", "OUT is IN; refusing to overwrite the input");

    PngWriter writer(strict);
    const StreamOutcome o = streamFile(filter, in, out, &writer, asLoaded);
    if (!o.outcome.ok)
        printFailure(o.aboutOutput ? displayName(out, true) : displayName(in, false), o.outcome.message);
    std::fputs(remarkLines(o.remarks, displayName(in, false), displayName(out, true), quiet).c_str(), stderr);
    return o.outcome.ok ? EXIT_OK : EXIT_FAILED;
#else
    (void)filter;
    return EXIT_FAILED;
#endif
}
