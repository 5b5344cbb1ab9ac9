// Argument and message helpers shared by the commands.
#include <cstdint>
#include <cstdio>

#include "toolkit/host/commands.h"
#include "toolkit/host/listFile.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/version.h"

// Looks at the raw words without any option rules, so '--bogus -h' returns true. The '--' test
// ends the search, so in '-- -h' the -h stays a file name.
bool wantsHelp(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Whichever word comes first decides: '-h --version' gives false and '--version -h' true.
// wantsHelp is true for both, so a caller that lets the first word win has to ask this one first.
bool wantsVersion(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--" || a == "--help" || a == "-h") return false;
        if (a == "--version") return true;
    }
    return false;
}

int printVersion(const FilterEntries* filter, const std::string& loadError) {
    std::printf("%s\n", hostVersion().c_str());
    // With a null filter the load error is what gets printed below; with a filter, filterVersion
    // gets the same string to work on.
    std::string text = loadError;
    if (filter && filterVersion(*filter, &text)) {
        std::printf("%s\n", text.c_str());
        return EXIT_OK;
    }
    // Standard output may be buffered, so without the flush the version above could appear after
    // the error when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "pnmhost: %s\n", text.c_str());
    return EXIT_FAILED;
}

int usageError(const char* command, const std::string& problem) {
    // The problem text may quote an argument as typed, so it is escaped; the command's name is
    // printed as passed.
    std::fprintf(stderr, "pnmhost %s: %s\nTry 'pnmhost %s --help'.\n", command, shownName(problem).c_str(), command);
    return EXIT_USAGE;
}

// Names are shown escaped, and so are the texts, which may quote names:
// either may hold control characters (escaping twice changes nothing).
std::string failureLine(const std::string& file, const std::string& message) {
    return "pnmhost: " + shownName(file) + ": " + shownName(message) + "\n";
}

std::string noteLine(const std::string& file, const std::string& note) {
    return "pnmhost: note: " + shownName(file) + ": " + shownName(note) + "\n";
}

std::string warningLine(const std::string& file, const std::string& warning) {
    return "pnmhost: warning: " + shownName(file) + ": " + shownName(warning) + "\n";
}

void printFailure(const std::string& file, const std::string& message) {
    std::fputs(failureLine(file, message).c_str(), stderr);
}

void printNote(const std::string& file, const std::string& note) { std::fputs(noteLine(file, note).c_str(), stderr); }

void printWarning(const std::string& file, const std::string& warning) {
    std::fputs(warningLine(file, warning).c_str(), stderr);
}

std::string displayName(const std::string& path, bool output) {
    return path == "-" ? (output ? "standard output" : "standard input") : path;
}

bool ParsedArgs::has(const char* name) const { return value(name) != nullptr; }

const std::string* ParsedArgs::value(const char* name) const {
    // The result points into options, so adding another option may invalidate it. parseArgs
    // refuses duplicates, hence the first match is the only one.
    for (const auto& o : options)
        if (o.first == name) return &o.second;
    return nullptr;
}

bool parseArgs(const Args& args, const std::vector<OptionRule>& rules, ParsedArgs* parsed, std::string* problem) {
    size_t literalFrom = SIZE_MAX; // the files after "--": names, never lists
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // For 'a b -- @c' this is 2: the index in files, not in args, from which names are
            // taken literally.
            literalFrom = parsed->files.size();
            parsed->files.insert(parsed->files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // An empty argument lands here too, as a file name.
        if (a.size() < 2 || a[0] != '-') {
            parsed->files.push_back(a);
            continue;
        }
        // "--name", "--name=value", "-l" or "-lvalue"; a switch also in
        // netpbm's one-dash spelling of its name ("-plain").
        const OptionRule* rule = nullptr;
        // Skipping one dash of the rule's name turns '--plain' into '-plain'. Only switches match
        // this way, and the letters are not tried afterwards, so '-plain' is never read as -p with
        // the value 'lain'.
        for (const OptionRule& r : rules)
            if (!r.takesValue && a == r.name + 1) rule = &r;
        const bool oneDash = rule != nullptr;
        const bool isLong = a[1] == '-';
        const size_t equals = isLong ? a.find('=') : std::string::npos;
        const std::string written = oneDash ? a : isLong ? a.substr(0, equals) : a.substr(0, 2);
        for (const OptionRule& r : rules)
            if (!oneDash && (isLong ? written == r.name : r.letter != 0 && a[1] == r.letter)) rule = &r;
        if (!rule) {
            *problem = "unknown option '" + (isLong ? written : a) + "'";
            return false;
        }
        std::string value;
        // '--to=' counts as attached with an empty value, which differs from '--to' with nothing
        // after it.
        const bool attached = isLong ? equals != std::string::npos : !oneDash && a.size() > 2;
        if (attached && !rule->takesValue) {
            *problem = "option '" + written + "' takes no value";
            return false;
        }
        if (attached) {
            value = isLong ? a.substr(equals + 1) : a.substr(2);
        } else if (rule->takesValue) {
            if (i + 1 == args.size()) {
                *problem = "option '" + written + "' needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even '--' or one with a dash, and
            // the loop then skips it.
            value = args[++i];
        }
        // Compared by the rule's long name, so a letter and its long form count as the same
        // option.
        if (parsed->has(rule->name)) {
            *problem = "option '" + written + "' given twice";
            return false;
        }
        parsed->options.emplace_back(rule->name, value);
    }
    return expandListFiles(&parsed->files, literalFrom, problem);
}
