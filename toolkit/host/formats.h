// The six PNM variants a convert can save, by the names users give them:
// --to FORMAT (case-insensitive: pgm-raw, P5, pgm) or OUT's extension
// (.pbm, .pgm, .ppm, raw as netpbm writes by default; --plain for the ASCII
// forms, as netpbm's -plain); and by the filter's format codes, for what it
// read.
#ifndef PNMHOST_FORMATS_H
#define PNMHOST_FORMATS_H

#include <cstdint>
#include <string>

struct PnmFormat {
    const char* name;      // "pgm-raw"
    const char* magic;     // "P5"
    const char* kind;      // "pgm"
    const char* what;      // "graymap"
    int32_t code;          // FMT_PGM_RAW
    int32_t bitsPerPixel;  // what the variant takes: 1, 8 or 24
    bool plain;            // the ASCII form
};

// The format of a filter's format code (FMT_PGM_RAW), or null for a code
// that is none of the six.
const PnmFormat* formatOfCode(int32_t code);

// The format that --to names, or null. A bare kind (pbm, pgm, ppm) is the
// raw form, or the plain one when `plain`.
const PnmFormat* formatNamed(const std::string& name, bool plain);

// "pgm" for a name ending in ".pgm" (in any case), likewise "pbm", "ppm"
// and "pnm"; empty for any other name.
std::string kindOfName(const std::string& path);

// What a pnm OUT (a .pnm name, or --to pnm) is saved as: the kind of the
// input read as `formatCode` (PBM as P4, PGM as P5, PPM as P6), the ASCII
// form when `plain`; null for a code that is none of the six.
const PnmFormat* formatLikeInput(int32_t formatCode, bool plain);

// What convert saves OUT as: --to when given (`to` not null), else the
// kind OUT's name ends in. `out` empty: no OUT name to go by (a batch).
// Either a format, or the input's kind (`likeInput`: --to pnm or a .pnm
// name), or a problem for the usage message; a --to that contradicts OUT's
// extension sets `warning`.
struct FormatChoice {
    const PnmFormat* format = nullptr;
    bool likeInput = false;
    std::string problem;
    std::string warning;
    bool ok() const { return format || likeInput; }
    const char* kind() const { return likeInput ? "pnm" : format->kind; } // the extension of a batch's outputs
};
FormatChoice chooseFormat(const std::string* to, bool plain, const std::string& out);

#endif // PNMHOST_FORMATS_H
