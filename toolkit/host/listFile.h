// Inputs from a list file, as Windows tools take them: "@FILE" among the
// files stands for the names FILE holds, one a line, so that a list longer
// than a command line allows (under Windows about 32,000 characters) still
// reaches the host whole. "@-" reads the list from standard input.
#ifndef PNMHOST_LIST_FILE_H
#define PNMHOST_LIST_FILE_H

#include <cstddef>
#include <string>
#include <vector>

// The longest line a list may hold: the longest path the system takes
// (4,096 bytes on POSIX, 32,767 UTF-16 units on Windows, each up to 3 bytes
// of UTF-8).
#ifdef _WIN32
constexpr size_t kLongestListLine = 32767 * 3;
#else
constexpr size_t kLongestListLine = 4096;
#endif

// A list's names as its bytes arrive, a block at a time: one a line, ended
// by LF or CRLF (or the end), taken as they stand, blanks included; an
// empty line is skipped. A byte-order mark says the encoding: UTF-8, or
// UTF-16 in either byte order (what Windows PowerShell 5.1 writes with
// `>`); without one the list is UTF-8, and on Windows a line that is not
// UTF-8 is read in the ANSI code page. A line longer than kLongestListLine
// or holding a NUL is refused with its number: it names no file.
class ListReader {
public:
    explicit ListReader(std::vector<std::string>* names) : names_(names) {}
    bool feed(const char* bytes, size_t count, std::string* problem);
    bool end(std::string* problem); // the list is done
private:
    enum Encoding { UNDECIDED, UTF8, UTF16LE, UTF16BE };
    bool takeLine(std::string* problem);
    bool refuse(const std::string& what, std::string* problem);
    std::vector<std::string>* names_;
    Encoding encoding_ = UNDECIDED;
    std::string pending_; // the line so far, in the list's encoding
    size_t line_ = 1;
};

// The names of a whole list's text; false with the problem.
bool namesOfList(const std::string& text, std::vector<std::string>* names, std::string* problem);

// Replaces every "@FILE" of `files` before the index `literalFrom` (where
// "--" stood) by the names of that list; a name in a list is never a list
// itself. False with *problem when a list cannot be read or is refused.
bool expandListFiles(std::vector<std::string>* files, size_t literalFrom, std::string* problem);

#endif // PNMHOST_LIST_FILE_H
