#include "toolkit/host/remarks.h"

#include "pnm/loadedMaxval.h"
#include "toolkit/host/commands.h"

std::string headerNoteOf(const SourceImage& source) {
    if (!source.headRead) return std::string();
    const std::string note = headerNote(source.standard, source.infoResult, source.info, source.maxval);
    if (!note.empty() || source.standard.status == StandardHeader::UNDECIDED) return note;
    return rasterStartNote(source.standard, source.head.data(), source.head.size(), source.rasterOffset);
}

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
    if (rest > 0) text += " " + std::to_string(rest) + clamped.substr(1) + ";";
    text += " " + std::to_string(above.tooWide) + " above " + (wide ? "65535" : "255") + ", which the row holds by " +
            (above.tooWide == 1 ? "its" : "their") + " low " + (wide ? "16" : "8") + " bits" +
            (clamps ? ", clamped to " + maxval + " only where those are above it" : "");
    if (above.firstTooWide < (1u << 30)) {
        const uint64_t low = above.firstTooWide & (wide ? 0xFFFFu : 0xFFu);
        const uint64_t held = clamps && low > static_cast<uint32_t>(limit) ? static_cast<uint32_t>(limit) : low;
        text += " (" + std::to_string(above.firstTooWide) + " is loaded as " + std::to_string(held) + ")";
    }
    return text;
}

void addSourceRemarks(const SourceImage& source, bool converted, Remarks* remarks) {
    const std::string note = headerNoteOf(source);
    if (!note.empty()) remarks->push_back(Remark{false, false, note});
    const std::string warning = aboveMaxvalWarning(source, converted);
    if (!warning.empty()) remarks->push_back(Remark{true, false, warning});
    const std::string trailing = trailingWarning(source.trailing);
    if (!trailing.empty()) remarks->push_back(Remark{true, false, trailing});
}

std::string remarkLines(const Remarks& remarks, const std::string& in, const std::string& out) {
    std::string lines;
    for (const Remark& r : remarks) {
        const std::string& file = r.aboutOutput ? out : in;
        lines += r.warning ? warningLine(file, r.text) : noteLine(file, r.text);
    }
    return lines;
}
