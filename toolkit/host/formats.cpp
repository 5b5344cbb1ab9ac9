/*
 * Looks up PNM variants in one constant table and settles which of them an output is saved as.
 * Lookups return pointers into that table, or null when nothing matches, so callers own nothing.
 * chooseFormat weighs the requested name against the output's extension. When it answers
 * likeInput, the format stays null until formatLikeInput is given the input's code, and `plain`
 * has to be passed again there.
 */
#include "toolkit/host/formats.h"

#include "abi/filter_abi.h"

namespace {

// Each kind needs one plain and one raw row, or a bare kind finds no match for one value of
// `plain`. Names and kinds must be lower case, as they are compared with lowered text.
constexpr PnmFormat kFormats[] = {
    {"pbm-ascii", "P1", "pbm", "bitmap", FMT_PBM_ASCII, 1, true},
    {"pbm-raw", "P4", "pbm", "bitmap", FMT_PBM_RAW, 1, false},
    {"pgm-ascii", "P2", "pgm", "graymap", FMT_PGM_ASCII, 8, true},
    {"pgm-raw", "P5", "pgm", "graymap", FMT_PGM_RAW, 8, false},
    {"ppm-ascii", "P3", "ppm", "pixmap", FMT_PPM_ASCII, 24, true},
    {"ppm-raw", "P6", "ppm", "pixmap", FMT_PPM_RAW, 24, false},
};

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lowered(const std::string& text) {
    std::string low = text;
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return low;
}

} // namespace

const PnmFormat* formatOfCode(int32_t code) {
    for (const PnmFormat& f : kFormats)
        if (code == f.code) return &f;
    return nullptr;
}

const PnmFormat* formatNamed(const std::string& name, bool plain) {
    const std::string low = lowered(name);
    // `plain` counts for a bare kind only: "pgm" with it gives pgm-ascii, while "P5" gives pgm-raw
    // either way.
    for (const PnmFormat& f : kFormats)
        if (low == f.name || low == lowered(f.magic) || (low == f.kind && f.plain == plain)) return &f;
    return nullptr;
}

std::string kindOfName(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: "out.pgm/image" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    const std::string extension = lowered(path.substr(dot + 1));
    if (extension == "pnm") return extension;
    for (const PnmFormat& f : kFormats)
        if (extension == f.kind) return f.kind;
    return std::string();
}

const PnmFormat* formatLikeInput(int32_t formatCode, bool plain) {
    const PnmFormat* input = formatOfCode(formatCode);
    return input ? formatNamed(input->kind, plain) : nullptr;
}

FormatChoice chooseFormat(const std::string* to, bool plain, const std::string& out) {
    FormatChoice choice;
    const std::string kind = out.empty() || out == "-" ? std::string() : kindOfName(out);
    if (!to) {
        if (out.empty())
            choice.problem = "no --to FORMAT given";
        else if (kind.empty())
            choice.problem = (out == "-" ? std::string("standard output has no name")
                                         : "'" + out + "' has no .pbm, .pgm, .ppm or .pnm name") +
                             " to tell the format by; give --to FORMAT";
        else if (kind == "pnm")
            choice.likeInput = true;
        else
            choice.format = formatNamed(kind, plain);
        return choice;
    }
    choice.format = formatNamed(*to, plain);
    // Tested before the null format, because "pnm" has no row in the table and would be reported
    // as unknown.
    if (lowered(*to) == "pnm") {
        choice.likeInput = true;
    } else if (!choice.format) {
        choice.problem = "unknown format '" + *to + "'";
    } else if (plain && !choice.format->plain) {
        // Reached by a full name or magic such as P5; a bare kind has already become its plain
        // form.
        choice.problem = "--plain contradicts --to " + *to + ", a raw format";
        choice.format = nullptr;
    } else if (!kind.empty() && kind != "pnm" && kind != choice.format->kind) {
        // The format stands despite the warning: --to ppm with "a.pgm" still saves P6.
        choice.warning = "--to " + *to + " writes a " + choice.format->what + " (" + choice.format->magic +
                         ") into a ." + kind + " name";
    }
    return choice;
}
