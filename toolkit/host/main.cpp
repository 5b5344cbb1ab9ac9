// pnmhost: the reference host of the PNM format filter. It loads the filter
// as a host does, opens files and keeps bitmaps and palettes through the
// stand-in kernel, and after every command asks the kernel's ledger whether
// the filter left anything allocated or open.
//
// Exit status: 0 success, 1 a file failed (or the filter leaked), 2 usage,
// 130 interrupted.
#include <cstdio>
#include <new>
#include <string>

#include "toolkit/host/commands.h"
#include "toolkit/host/interrupt.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

const char kUsage[] =
    "usage: pnmhost COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json]             describe each file as the filter's fltInfo does\n"
    "  check FILE...                     load every row of each file through fltLoad\n"
    "  convert IN OUT --to FORMAT [--invert]\n"
    "                                    load IN and save it as OUT through fltSave\n"
    "  png IN OUT.png                    write what the filter decoded as a PNG (native build)\n"
    "\n"
    "'pnmhost COMMAND --help' describes a command.\n"
    "A FILE, IN or OUT of '-' is standard input or output.\n"
    "Exit status: 0 success, 1 a file failed or the filter leaked, 2 bad arguments,\n"
    "130 interrupted (Ctrl-C; temporary files are removed).\n";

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
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return EXIT_OK;
    }
    int (*run)(const FilterEntries&, const Args&) = nullptr;
    if (command == "info") run = runInfo;
    if (command == "check") run = runCheck;
    if (command == "convert") run = runConvert;
    if (command == "png") run = runPng;
    if (!run) {
        std::fprintf(stderr, "pnmhost: unknown command '%s'\n%s", command.c_str(), kUsage);
        return EXIT_USAGE;
    }

    FilterEntries filter{};
    std::string error;
    if (!loadFilter(&filter, &error)) {
        std::fprintf(stderr, "pnmhost: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    int status = EXIT_FAILED;
    try {
        status = run(filter, Args(args.begin() + 1, args.end()));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pnmhost: not enough memory\n");
    }
    std::fflush(stdout);
    if (!ledgerClean() && status == EXIT_OK) status = EXIT_FAILED;
    return status;
}

} // namespace

#ifdef _WIN32
extern "C" int wmain(int argc, wchar_t** argv) { return hostMain(programArgs(argc, argv)); }
#else
int main(int argc, char** argv) { return hostMain(programArgs(argc, argv)); }
#endif
