// pnmhost: the reference host of the PNM format filter. It loads the filter
// as a host does, opens files and keeps bitmaps and palettes through the
// stand-in kernel, and after every command asks the kernel's ledger whether
// the filter left anything allocated or open.
//
// Exit status: 0 success, 1 a file failed (or the filter leaked), 2 usage,
// 130 interrupted, 141 a closed pipe (SIGPIPE).
#include <cstdio>
#include <new>
#include <string>

#include "toolkit/host/commands.h"
#include "toolkit/host/interrupt.h"
#include "toolkit/host/shownName.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

// The usage, in two parts around the png line, which only a build that has
// the command shows.
const char kUsageHead[] =
    "usage: pnmhost COMMAND [ARGS...]\n"
    "       pnmhost --version\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json]             describe each file as the filter's fltInfo does\n"
    "  check FILE... [--digest]          load every row of each file through fltLoad\n"
    "  convert IN OUT [--to FORMAT] [--plain] [--invert]\n"
    "                                    load IN and save it as OUT through fltSave, in the\n"
    "                                    format OUT's name ends in (.pbm, .pgm, .ppm; .pnm\n"
    "                                    keeps IN's kind) or FORMAT\n"
    "  convert --to FORMAT -o DIR [-j N] FILE...\n"
    "                                    convert many files into DIR, N at a time\n";
const char kUsagePng[] =
    "  png IN OUT.png                    write what the filter decoded as a PNG\n"
    "  png -o DIR [-j N] FILE...         write many PNGs into DIR, N at a time\n";
const char kUsageTail[] =
    "\n"
    "'pnmhost COMMAND --help' describes a command; --version after any command\n"
    "prints the host's version and the filter's.\n"
    "A FILE, IN or OUT of '-' is standard input or output; a FILE '@LIST' stands\n"
    "for the names in the file LIST, one a line ('@-': read from standard input).\n"
    "Exit status: 0 success, 1 a file failed or the filter leaked, 2 bad arguments,\n"
    "130 interrupted (Ctrl-C; temporary files are removed), 141 the reader of the\n"
    "output went away (a closed pipe; quietly). 'man pnmhost' once installed.\n"
    "--strict after info, check, convert or png makes a note or warning a failure;\n"
    "--quiet after check, convert or png drops the warnings. convert and png write\n"
    "nothing where other readers would see another picture, unless --as-loaded.\n";

void printUsage(std::FILE* to) {
    std::fputs(kUsageHead, to);
    if (pngAvailable()) std::fputs(kUsagePng, to);
    std::fputs(kUsageTail, to);
}

// The ledger after a command: anything still there is the filter's (the
// host closes every handle it opens before it asks).
bool ledgerClean() {
    const uint32_t problems = kernelLeakCount();
    if (problems == 0) return true;
    std::string report(kernelLeakReport(nullptr, 0) + 1, '\0');
    kernelLeakReport(&report[0], static_cast<uint32_t>(report.size()));
    std::fprintf(stderr, "pnmhost: the filter leaked: %u problem(s) in the kernel's ledger:\n%s", problems,
                 report.c_str());
    return false;
}

int hostMain(const std::vector<std::string>& args) {
    installInterruptHandlers();
    if (args.empty()) {
        printUsage(stderr);
        return EXIT_USAGE;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        printUsage(stdout);
        return EXIT_OK;
    }
    int (*run)(const FilterEntries&, const Args&) = nullptr;
    if (command == "info") run = runInfo;
    if (command == "check") run = runCheck;
    if (command == "convert") run = runConvert;
    if (command == "png") run = runPng;
    const Args rest(args.begin() + 1, args.end());
    const bool version = command == "--version" || (run && wantsVersion(rest));
    if (!run && !version) {
        std::fprintf(stderr, "pnmhost: unknown command '%s'\n", shownName(command).c_str());
        printUsage(stderr);
        return EXIT_USAGE;
    }

    FilterEntries filter{};
    std::string error;
    const bool loaded = loadFilter(&filter, &error);
    if (version) return printVersion(loaded ? &filter : nullptr, error);
    if (!loaded) {
        std::fprintf(stderr, "pnmhost: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    int status = EXIT_FAILED;
    try {
        status = run(filter, rest);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pnmhost: not enough memory\n");
    }
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && stdoutPipeClosed()) endOnClosedPipe(); // `| head` on Windows
    if (!ledgerClean() && status == EXIT_OK) status = EXIT_FAILED;
    return status;
}

} // namespace

#ifdef _WIN32
// The C runtime expands wildcards in the arguments ("rose*.ppm"), as other
// Windows command-line tools do; a pattern that matches nothing stays as it
// is, and the file's message says that nothing matched (whyUnopenable).
extern "C" {
int _dowildcard = -1;
}
extern "C" int wmain(int argc, wchar_t** argv) { return hostMain(programArgs(argc, argv)); }
#else
int main(int argc, char** argv) { return hostMain(programArgs(argc, argv)); }
#endif
