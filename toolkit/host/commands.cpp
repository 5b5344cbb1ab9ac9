// Argument and message helpers shared by the commands.
#include <cstdio>

#include "toolkit/host/commands.h"
#include "toolkit/host/version.h"

bool wantsHelp(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

bool wantsVersion(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--" || a == "--help" || a == "-h") return false;
        if (a == "--version") return true;
    }
    return false;
}

int printVersion(const FilterEntries* filter, const std::string& loadError) {
    std::printf("%s\n", hostVersion().c_str());
    std::string text = loadError;
    if (filter && filterVersion(*filter, &text)) {
        std::printf("%s\n", text.c_str());
        return EXIT_OK;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "pnmhost: %s\n", text.c_str());
    return EXIT_FAILED;
}

int usageError(const char* command, const std::string& problem) {
    std::fprintf(stderr, "pnmhost %s: %s\nTry 'pnmhost %s --help'.\n", command, problem.c_str(), command);
    return EXIT_USAGE;
}

void printFailure(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "pnmhost: %s: %s\n", file.c_str(), message.c_str());
}

void printNote(const std::string& file, const std::string& note) {
    std::fprintf(stderr, "pnmhost: note: %s: %s\n", file.c_str(), note.c_str());
}

std::string displayName(const std::string& path, bool output) {
    return path == "-" ? (output ? "standard output" : "standard input") : path;
}

void splitArgs(const Args& args, Args* files, Args* options) {
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (!optionsEnded && a == "--")
            optionsEnded = true;
        else if (!optionsEnded && a.size() > 1 && a[0] == '-')
            options->push_back(a);
        else
            files->push_back(a);
    }
}

const std::string* unknownOption(const Args& options, const char* allowed, bool* on) {
    for (const std::string& o : options) {
        if (!allowed || o != allowed) return &o;
        *on = true;
    }
    return nullptr;
}
