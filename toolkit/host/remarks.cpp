/*
 * Puts what was found while reading a source image into notes and warnings for the user. Each
 * finding has a function that returns its text, or an empty string when there is nothing to say,
 * and addSourceRemarks collects the texts with their kinds. Header notes and P1 comment digits
 * stand apart: they mean that other readers see another picture, so otherPictureNote picks them
 * out for a refusal and withoutOtherPicture drops them from a list. remarkLines turns the list
 * into output.
 */
#include "toolkit/host/remarks.h"

#include "pnm/loadedMaxval.h"
#include "toolkit/host/commands.h"
#include "toolkit/host/diagnosis.h"

// A note on the header itself wins; where the raster starts is looked at only if there is none and
// the standard reading of the header was decided.
std::string headerNoteOf(const SourceImage& source) {
    if (!source.headRead) return std::string();
    const std::string note = headerNote(source.standard, source.infoResult, source.info, source.maxval);
    if (!note.empty() || source.standard.status == StandardHeader::UNDECIDED) return note;
    return rasterStartNote(source.standard, source.head.data(), source.head.size(), source.rasterOffset);
}

// Samples of 8 bits are clamped on load, while 16-bit ones (16 or 48 bits per pixel) load
// unchanged and are clamped only in a conversion. Numbers too large even for the sample type are
// counted apart, within the same total.
std::string aboveMaxvalWarning(const SourceImage& source, bool converted) {
    const AboveMaxval& above = source.above;
    if (above.samples == 0) return std::string();
    const int32_t bpp = source.bitsPerPixel();
    const bool wide = bpp == 16 || bpp == 48;
    const bool pixmap = bpp >= 24;
    const int32_t limit = loadedMaxval(!pixmap, source.maxval);
    const std::string maxval = std::to_string(limit);
    const bool clamps = !wide || converted;
    const std::string clamped = !wide ? ", clamped to " + maxval + " on load"
                                : converted ? ", clamped to " + maxval + " in the conversion"
                                            : ", loaded unchanged";
    std::string text = std::to_string(above.samples) + (above.samples == 1 ? " sample" : " samples") +
                       " above maxval " + maxval;
    if (above.tooWide == 0) return text + clamped;
    // The filter keeps the low bits of a number too large for its sample;
    // a clamp then applies only where those are still above the maxval.
    text += ":";
    const uint64_t rest = above.samples - above.tooWide;
    // The substr drops the comma but keeps the space. With a limit of 100, 5 samples of which 2
    // are too wide begin "5 samples above maxval 100: 3 clamped to 100 on load; 2 above 255".
    if (rest > 0) text += " " + std::to_string(rest) + clamped.substr(1) + ";";
    text += " " + std::to_string(above.tooWide) + " above " + (wide ? "65535" : "255") + ", which the row holds by " +
            (above.tooWide == 1 ? "its" : "their") + " low " + (wide ? "16" : "8") + " bits" +
            (clamps ? ", clamped to " + maxval + " only where those are above it" : "");
    if (above.firstTooWide < (1u << 30)) {
        // For 8-bit samples and a limit of 100, 300 keeps the low bits 44 and stays 44, while 500
        // keeps 244 and is clamped to 100. An unconverted 16-bit 70000 is shown as 4464.
        const uint64_t low = above.firstTooWide & (wide ? 0xFFFFu : 0xFFu);
        const uint64_t held = clamps && low > static_cast<uint32_t>(limit) ? static_cast<uint32_t>(limit) : low;
        text += " (" + std::to_string(above.firstTooWide) + " is loaded as " + std::to_string(held) + ")";
    }
    return text;
}

namespace {

// A P1 raster's comment whose 0 and 1 digits the filter read as pixels.
std::string bitmapCommentNote(const SourceImage& source) {
    const RasterExtent& e = source.extent;
    if (e.commentDigits == 0) return std::string();
    return "other readers skip the comment at byte " + withCommas(e.firstComment) +
           " in the P1 raster; this filter reads the digits 0 and 1 of comments there as pixels (" +
           withCommas(e.commentDigits) + (e.commentDigits == 1 ? " digit" : " digits") +
           "), so the pixels differ from there on";
}

std::string bitmapSkippedWarning(const SourceImage& source) {
    const RasterExtent& e = source.extent;
    if (e.skipped == 0) return std::string();
    return withCommas(e.skipped) + (e.skipped == 1 ? " byte" : " bytes") +
           " in the P1 raster neither 0, 1 nor whitespace skipped, the first " + byteText(e.firstSkippedByte) +
           " at offset " + withCommas(e.firstSkipped) + "; netpbm refuses such files";
}

} // namespace

// A kind without a case of its own is named by the default.
const char* remarkKindName(RemarkKind kind) {
    switch (kind) {
    case RemarkKind::HEADER: return "a header that other readers read otherwise";
    case RemarkKind::P1_COMMENT: return "comment digits read as pixels";
    case RemarkKind::ABOVE_MAXVAL: return "samples above the maxval";
    case RemarkKind::TRAILING: return "bytes after the image";
    case RemarkKind::P1_SKIPPED: return "bytes of a P1 raster skipped";
    case RemarkKind::NARROWED: return "16-bit samples saved as 8 bits";
    default: return "other remarks";
    }
}

// Appends without clearing the list, in a fixed order that remarkLines keeps. Only the maxval
// warning depends on `converted`.
void addSourceRemarks(const SourceImage& source, bool converted, Remarks* remarks) {
    const std::string note = headerNoteOf(source);
    if (!note.empty()) remarks->push_back(Remark{false, false, note, RemarkKind::HEADER});
    const std::string comment = bitmapCommentNote(source);
    if (!comment.empty()) remarks->push_back(Remark{false, false, comment, RemarkKind::P1_COMMENT});
    const std::string skipped = bitmapSkippedWarning(source);
    if (!skipped.empty()) remarks->push_back(Remark{true, false, skipped, RemarkKind::P1_SKIPPED});
    const std::string warning = aboveMaxvalWarning(source, converted);
    if (!warning.empty()) remarks->push_back(Remark{true, false, warning, RemarkKind::ABOVE_MAXVAL});
    const std::string trailing = trailingWarning(source.trailing);
    if (!trailing.empty()) remarks->push_back(Remark{true, false, trailing, RemarkKind::TRAILING});
}

// Gives one note at most: the P1 comment is mentioned only when the header has no note.
std::string otherPictureNote(const SourceImage& source) {
    const std::string note = headerNoteOf(source);
    return note.empty() ? bitmapCommentNote(source) : note;
}

std::string otherPictureRefusal(const std::string& note) {
    return note + ": not written, as other readers would see another picture (--as-loaded writes what this "
                  "filter reads)";
}

// Goes by kind, not text. The two kinds must stay those that otherPictureNote draws on.
Remarks withoutOtherPicture(const Remarks& remarks) {
    Remarks kept;
    for (const Remark& r : remarks)
        if (r.kind != RemarkKind::HEADER && r.kind != RemarkKind::P1_COMMENT) kept.push_back(r);
    return kept;
}

// Quiet drops warnings but keeps notes. Nothing is added between the lines here, so any line ends
// come from warningLine and noteLine.
std::string remarkLines(const Remarks& remarks, const std::string& in, const std::string& out, bool quiet) {
    std::string lines;
    for (const Remark& r : remarks) {
        if (quiet && r.warning) continue;
        const std::string& file = r.aboutOutput ? out : in;
        lines += r.warning ? warningLine(file, r.text) : noteLine(file, r.text);
    }
    return lines;
}
