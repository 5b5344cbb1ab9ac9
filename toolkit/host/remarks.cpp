#include "toolkit/host/remarks.h"

#include "pnm/loadedMaxval.h"
#include "toolkit/host/commands.h"

const char kMaxvalZeroWarning[] = "maxval 0 \u2014 netpbm and ImageMagick refuse such files; the image is all black";

std::string headerNoteOf(const SourceImage& source) {
    if (!source.headRead) return std::string();
    return headerNote(source.standard, source.infoResult, source.info, source.maxval);
}

std::string aboveMaxvalWarning(const SourceImage& source, bool converted) {
    const AboveMaxval& above = source.above;
    if (above.samples == 0) return std::string();
    const int32_t bpp = source.bitsPerPixel();
    const bool wide = bpp == 16 || bpp == 48;
    const bool pixmap = bpp >= 24;
    const std::string maxval = std::to_string(loadedMaxval(!pixmap, source.maxval));
    std::string text = std::to_string(above.samples) + (above.samples == 1 ? " sample" : " samples") +
                       " above maxval " + maxval;
    if (!wide)
        text += ", clamped to " + maxval + " on load";
    else if (converted)
        text += ", clamped to " + maxval + " in the conversion";
    else
        text += ", loaded unchanged";
    if (above.tooWide > 0)
        text += " (" + std::to_string(above.tooWide) + " of them above " + (wide ? "65535" : "255") +
                ", first cut to their low " + (wide ? "16" : "8") + " bits)";
    return text;
}

void addSourceRemarks(const SourceImage& source, bool converted, Remarks* remarks) {
    const std::string note = headerNoteOf(source);
    if (!note.empty()) remarks->push_back(Remark{false, false, note});
    const std::string warning = aboveMaxvalWarning(source, converted);
    if (!warning.empty()) remarks->push_back(Remark{true, false, warning});
}

std::string remarkLines(const Remarks& remarks, const std::string& in, const std::string& out) {
    std::string lines;
    for (const Remark& r : remarks) {
        const std::string& file = r.aboutOutput ? out : in;
        lines += r.warning ? warningLine(file, r.text) : noteLine(file, r.text);
    }
    return lines;
}
