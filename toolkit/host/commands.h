// The host's commands, one file each. Each takes the arguments after its
// name and returns the exit status.
#ifndef PNMHOST_COMMANDS_H
#define PNMHOST_COMMANDS_H

#include <string>
#include <utility>
#include <vector>

#include "toolkit/host/platform.h"

enum ExitStatus {
    EXIT_OK = 0,     // every file succeeded
    EXIT_FAILED = 1, // a file failed, or the filter leaked
    EXIT_USAGE = 2,  // bad arguments
    // 128 + the signal's number when interrupted (interrupt.h): 130 for Ctrl-C
};

using Args = std::vector<std::string>;

int runInfo(const FilterEntries& filter, const Args& args);
int runCheck(const FilterEntries& filter, const Args& args);
int runConvert(const FilterEntries& filter, const Args& args);
int runPng(const FilterEntries& filter, const Args& args);

// Shared by the commands.
bool wantsHelp(const Args& args);                       // --help or -h before any "--"
bool wantsVersion(const Args& args);                    // --version before any "--", --help or -h
// The host's version, then the filter's (on standard output); without the
// filter (null) its load error instead, on standard error, and EXIT_FAILED.
int printVersion(const FilterEntries* filter, const std::string& loadError);
int usageError(const char* command, const std::string& problem); // prints it, returns EXIT_USAGE
void printFailure(const std::string& file, const std::string& message);
void printNote(const std::string& file, const std::string& note); // "pnmhost: note: FILE: ..."
// How messages name a file: "-" is "standard input" or "standard output".
std::string displayName(const std::string& path, bool output);
// One option of a command: "--name" and, when `letter` is set, "-l". An
// option with a value takes it as "--name V", "--name=V", "-l V" or "-lV".
struct OptionRule {
    const char* name; // "--to"
    char letter;      // 'o', or 0
    bool takesValue;
};

// A command's arguments: the files in their order, and the options given,
// each by its long name with its value ("" for a switch).
struct ParsedArgs {
    Args files;
    std::vector<std::pair<std::string, std::string>> options;
    bool has(const char* name) const;
    const std::string* value(const char* name) const; // null when not given
};

// Splits the arguments by `rules`: "--" ends the options, and "-" alone is
// a file; an "@LIST" file before "--" stands for the names in LIST
// (listFile.h). False with *problem for an unknown option, a missing value,
// a value given to a switch, an option given twice or a list unread.
bool parseArgs(const Args& args, const std::vector<OptionRule>& rules, ParsedArgs* parsed, std::string* problem);

// Lines on standard error: "pnmhost: FILE: message", "pnmhost: note: FILE:
// ..." and "pnmhost: warning: FILE: ...".
std::string failureLine(const std::string& file, const std::string& message);
std::string noteLine(const std::string& file, const std::string& note);
std::string warningLine(const std::string& file, const std::string& warning);
void printWarning(const std::string& file, const std::string& warning);

#endif // PNMHOST_COMMANDS_H
