// Inputs from a list file, as Windows tools take them: "@FILE" among the
// files stands for the names FILE holds, one a line, so that a list longer
// than a command line allows (under Windows about 32,000 characters) still
// reaches the host whole. "@-" reads the list from standard input.
#ifndef PNMHOST_LIST_FILE_H
#define PNMHOST_LIST_FILE_H

#include <string>
#include <vector>

// The names of a list's text: one a line, ended by LF or CRLF (or the end),
// taken as they stand, blanks included; an empty line is skipped, and a
// UTF-8 byte-order mark before the first is dropped.
std::vector<std::string> namesOfList(const std::string& text);

// Replaces every "@FILE" of `files` before the index `literalFrom` (where
// "--" stood) by the names of that list; a name in a list is never a list
// itself. False with *problem when a list cannot be read.
bool expandListFiles(std::vector<std::string>* files, size_t literalFrom, std::string* problem);

#endif // PNMHOST_LIST_FILE_H
