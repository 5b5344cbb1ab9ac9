// The registered temporary files live in a fixed table that the handler
// reads without a lock: a place is claimed, filled, then marked ready with
// atomic stores, and the handler removes only ready ones.
#include "toolkit/host/interrupt.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

enum : int { FREE, CLAIMED, READY };
constexpr int kPlaces = 256;
constexpr size_t kNameBytes = 64; // temporary names are short

struct Place {
    std::atomic<int> state{FREE};
    HostFile folder = kNoHostFile;
    char name[kNameBytes] = {};
};
Place gPlaces[kPlaces];

const char kMessage[] = "pnmhost: interrupted\n";

#ifdef _WIN32

BOOL WINAPI onConsoleEvent(DWORD) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    for (Place& p : gPlaces)
        if (p.state.load(std::memory_order_acquire) == READY)
            SetFileInformationByHandle(reinterpret_cast<HANDLE>(p.folder), FileDispositionInfo, &dispose,
                                       sizeof dispose);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
    // At once: other threads may hold locks that an orderly exit would wait
    // for. Closing the handles removes the files marked above.
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}

#else

void onSignal(int signal) {
    for (Place& p : gPlaces)
        if (p.state.load(std::memory_order_acquire) == READY) unlinkat(static_cast<int>(p.folder), p.name, 0);
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(128 + signal);
}

#endif

} // namespace

void installInterruptHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A reader that went away is a failed write, reported as one.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int registerTemporary(HostFile folder, const std::string& name) {
    if (name.size() >= kNameBytes) return -1;
    for (int i = 0; i < kPlaces; ++i) {
        int expected = FREE;
        if (!gPlaces[i].state.compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire)) continue;
        gPlaces[i].folder = folder;
        std::memcpy(gPlaces[i].name, name.c_str(), name.size() + 1);
        gPlaces[i].state.store(READY, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregisterTemporary(int registration) {
    if (registration >= 0 && registration < kPlaces) gPlaces[registration].state.store(FREE, std::memory_order_release);
}
