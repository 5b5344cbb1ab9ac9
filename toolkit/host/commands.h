// The host's commands, one file each. Each takes the arguments after its
// name and returns the exit status.
#ifndef PNMHOST_COMMANDS_H
#define PNMHOST_COMMANDS_H

#include <string>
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
// Splits the arguments into files and options; "--" ends the options.
void splitArgs(const Args& args, Args* files, Args* options);
// The one switch a command takes (none when `allowed` is null): sets *on when
// it is given; returns the first option that is not it, or null.
const std::string* unknownOption(const Args& options, const char* allowed, bool* on);

#endif // PNMHOST_COMMANDS_H
