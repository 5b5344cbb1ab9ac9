/*
 * Turns the file arguments of a command into the final list of names: each list is read whole into
 * memory, split into lines, and its names take the place of the argument that named it, in order.
 * The new vector is built aside and swapped in at the end, so a list that cannot be opened leaves
 * the caller's arguments as they were.
 */
#include "toolkit/host/listFile.h"

#include <cstdio>

#include "toolkit/host/platform.h"
#include "toolkit/host/text.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

// The whole list, through the kernel (a name that is not UTF-8 is not
// opened) or from standard input for "-".
bool readList(const std::string& path, std::string* text, std::string* problem) {
    char block[1 << 16];
    if (path == "-") {
        for (size_t n; (n = std::fread(block, 1, sizeof block, stdin)) > 0;) text->append(block, n);
        if (!std::ferror(stdin)) return true;
        *problem = "the list on standard input cannot be read";
        return false;
    }
    std::u16string name;
    const FltHandle file = utf8ToUtf16(path, &name) ? hostOpen(name.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION)
                                                    : FLT_NO_HANDLE;
    if (file == FLT_NO_HANDLE) {
        *problem = "the list " + path + ": " + whyUnopenable(path);
        return false;
    }
    for (int32_t n; (n = hostRead(file, block, sizeof block)) > 0;) text->append(block, static_cast<size_t>(n));
    hostClose(file);
    return true;
}

} // namespace

std::vector<std::string> namesOfList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t last = end;
        // Only one CR goes: "a.ppm\r\n" gives "a.ppm", and a line holding just "\r" becomes empty
        // and is skipped.
        if (last > start && text[last - 1] == '\r') --last;
        if (last > start) names.push_back(text.substr(start, last - start));
        start = end + 1;
    }
    return names;
}

bool expandListFiles(std::vector<std::string>* files, size_t literalFrom, std::string* problem) {
    std::vector<std::string> expanded;
    for (size_t i = 0; i < files->size(); ++i) {
        const std::string& f = (*files)[i];
        // The index runs over the original arguments, so names already expanded do not shift
        // `literalFrom`. A lone "@" is too short to name a list and stays a file name.
        if (i >= literalFrom || f.size() < 2 || f[0] != '@') {
            expanded.push_back(f);
            continue;
        }
        std::string text;
        if (!readList(f.substr(1), &text, problem)) return false;
        for (std::string& name : namesOfList(text)) expanded.push_back(std::move(name));
    }
    files->swap(expanded);
    return true;
}
