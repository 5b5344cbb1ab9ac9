/*
 * Turns the bytes of a list into names and puts them among the file arguments where the list
 * stood. expandListFiles copies the arguments into a new vector, and for each list readList passes
 * blocks to a ListReader that appends to that same vector. feed gathers bytes until a line feed,
 * then takeLine decodes, checks and stores the line. end must follow the last feed, since a last
 * line without a line feed is taken only there. After a refusal the names already appended stay in
 * the vector.
 */
#include "toolkit/host/listFile.h"

#include <cstdio>
#include <cstring>

#include "toolkit/host/platform.h"
#include "toolkit/host/text.h"
#include "toolkit/hostkernel/toolkitKernel.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr size_t kBlock = 1 << 16;

// A line that is not UTF-8, in the ANSI code page (Windows), or as it is:
// on POSIX its bytes are the name.
std::string nameOfBytes(const std::string& bytes) {
#ifdef _WIN32
    std::u16string wide;
    if (utf8ToUtf16(bytes, &wide)) return bytes;
    // The first call only asks for the length, the second converts; if either fails, the bytes are
    // kept as the name.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring ansi(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n <= 0 || MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &ansi[0], n) != n)
        return bytes;
    return utf16ToUtf8(std::u16string(ansi.begin(), ansi.end()));
#else
    return bytes;
#endif
}

// Closes the kernel's handle on every way out, an exception's too.
struct HandleCloser {
    FltHandle file;
    ~HandleCloser() { hostClose(file); }
};

// The list, a block at a time, through the kernel (its name mapped as every
// other name is) or from standard input for "-".
bool readList(const std::string& path, ListReader* reader, std::string* problem) {
    std::vector<char> block(kBlock);
    if (path == "-") {
        for (size_t n; (n = std::fread(block.data(), 1, block.size(), stdin)) > 0;)
            if (!reader->feed(block.data(), n, problem)) return false;
        // fread returns 0 at the end and on an error alike; without this test a failed read would
        // pass for a shorter list.
        if (!std::ferror(stdin)) return reader->end(problem);
        *problem = "cannot be read";
        return false;
    }
    std::u16string name;
    (void)utf8ToUtf16(path, &name); // bytes that are not UTF-8 travel as they are
    const FltHandle file = hostOpen(name.c_str(), OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    if (file == FLT_NO_HANDLE) {
        *problem = whyUnopenable(path);
        return false;
    }
    // Made only once the handle is known to be valid, so FLT_NO_HANDLE is never closed.
    HandleCloser closer{file};
    int32_t n = 0;
    while ((n = hostRead(file, block.data(), static_cast<uint32_t>(block.size()))) > 0)
        if (!reader->feed(block.data(), static_cast<size_t>(n), problem)) return false;
    if (n < 0) {
        *problem = "cannot be read";
        return false;
    }
    return reader->end(problem);
}

} // namespace

bool ListReader::refuse(const std::string& what, std::string* problem) {
    *problem = "line " + std::to_string(line_) + " " + what + "; refused";
    return false;
}

bool ListReader::feed(const char* bytes, size_t count, std::string* problem) {
    for (size_t i = 0; i < count; ++i) {
        // Stored before the encoding is known, so bytes that only began like a mark stay in the
        // line: after EF BB 41 all three open the first line.
        pending_.push_back(bytes[i]);
        if (encoding_ == UNDECIDED) {
            // A byte-order mark, once its bytes are there.
            const bool utf8Mark = pending_.size() <= 3 && std::memcmp(pending_.data(), "\xEF\xBB\xBF", pending_.size()) == 0;
            const bool le = pending_ == "\xFF\xFE", be = pending_ == "\xFE\xFF";
            if (le || be || (utf8Mark && pending_.size() == 3)) {
                encoding_ = le ? UTF16LE : be ? UTF16BE : UTF8;
                pending_.clear();
                continue;
            }
            const bool maybeMark = utf8Mark || pending_ == "\xFF" || pending_ == "\xFE";
            if (maybeMark) continue;
            encoding_ = UTF8;
        }
        bool ended = false, nul = false;
        if (encoding_ == UTF8) {
            ended = bytes[i] == '\n';
            nul = bytes[i] == 0;
        } else if (pending_.size() % 2 == 0) {
            // A unit is tested only when both its bytes are there. In UTF-16LE 0A 00 ends the
            // line, while 41 0A is a single character whose high byte happens to be 0A.
            const size_t at = pending_.size() - 2;
            const char low = encoding_ == UTF16LE ? pending_[at] : pending_[at + 1];
            const char high = encoding_ == UTF16LE ? pending_[at + 1] : pending_[at];
            ended = low == '\n' && high == 0;
            nul = low == 0 && high == 0;
        }
        if (nul) return refuse("holds a NUL", problem); // at once: /dev/zero is all NULs
        // The raw limit stops input without line feeds from growing pending_ without end; takeLine
        // applies the exact limit to the decoded name.
        if (ended) {
            if (!takeLine(problem)) return false;
        } else if (pending_.size() > 4 * kLongestListLine) { // no more than that in any encoding
            return refuse("is longer than the longest path (" + std::to_string(kLongestListLine) + " bytes)", problem);
        }
    }
    return true;
}

bool ListReader::takeLine(std::string* problem) {
    std::string name;
    if (encoding_ == UTF16LE || encoding_ == UTF16BE) {
        // Reached only from end, as feed finds a UTF-16 line's end at even sizes.
        if (pending_.size() % 2) return refuse("ends inside a UTF-16 unit", problem);
        std::u16string units(pending_.size() / 2, u'\0');
        for (size_t k = 0; k < units.size(); ++k) {
            // Unsigned first, or a byte from 0x80 up could spread its sign over the other half. E9
            // 00 in UTF-16LE and 00 E9 in UTF-16BE both give 0x00E9.
            const auto a = static_cast<uint8_t>(pending_[2 * k]), b = static_cast<uint8_t>(pending_[2 * k + 1]);
            units[k] = static_cast<char16_t>(encoding_ == UTF16LE ? a | b << 8 : b | a << 8);
        }
        name = utf16ToUtf8(units);
    } else {
        name = pending_;
    }
    pending_.clear();
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (!name.empty() && name.back() == '\r') name.pop_back();
    // Measured without the line ending, so CRLF takes nothing from a name's allowance.
    if (name.size() > kLongestListLine)
        return refuse("is longer than the longest path (" + std::to_string(kLongestListLine) + " bytes)", problem);
    if (!name.empty()) names_->push_back(encoding_ == UTF8 ? nameOfBytes(name) : name);
    // Empty lines count too, so a refusal gives the line's number in the list itself.
    ++line_;
    return true;
}

bool ListReader::end(std::string* problem) {
    if (encoding_ == UNDECIDED) encoding_ = UTF8; // a part of a mark, and no more
    return pending_.empty() || takeLine(problem);
}

bool namesOfList(const std::string& text, std::vector<std::string>* names, std::string* problem) {
    ListReader reader(names);
    return reader.feed(text.data(), text.size(), problem) && reader.end(problem);
}

bool expandListFiles(std::vector<std::string>* files, size_t literalFrom, std::string* problem) {
    std::vector<std::string> expanded;
    for (size_t i = 0; i < files->size(); ++i) {
        const std::string& f = (*files)[i];
        if (i >= literalFrom || f.size() < 2 || f[0] != '@') {
            expanded.push_back(f);
            continue;
        }
        ListReader reader(&expanded);
        std::string why;
        if (!readList(f.substr(1), &reader, &why)) {
            *problem = "the list " + f.substr(1) + ": " + why;
            return false;
        }
    }
    // Swapped only after every list was read, so a failure leaves the caller's files as they were.
    files->swap(expanded);
    return true;
}
