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
std::atomic<bool> gBarOnScreen{false}; // a progress bar ends the last line on standard error

// After a progress bar the message starts on a line of its own.
const char kMessage[] = "\npnmhost: interrupted\n";
const char* message() { return gBarOnScreen.load(std::memory_order_relaxed) ? kMessage : kMessage + 1; }

#ifdef _WIN32

// Marked for deletion: closing the handles, as the end of the process
// does, removes them.
void removeTemporaries() {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    for (Place& p : gPlaces)
        if (p.state.load(std::memory_order_acquire) == READY)
            SetFileInformationByHandle(reinterpret_cast<HANDLE>(p.folder), FileDispositionInfo, &dispose,
                                       sizeof dispose);
}

BOOL WINAPI onConsoleEvent(DWORD) {
    removeTemporaries();
    DWORD written = 0;
    const char* text = message();
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    // At once: other threads may hold locks that an orderly exit would wait
    // for. Closing the handles removes the files marked above.
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}

#else

void removeTemporaries() {
    for (Place& p : gPlaces)
        if (p.state.load(std::memory_order_acquire) == READY) unlinkat(static_cast<int>(p.folder), p.name, 0);
}

void onSignal(int signal) {
    removeTemporaries();
    const char* text = message();
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
    _exit(128 + signal);
}

// A reader that went away (`pnmhost ... | head`): nothing more to say to
// anyone, so the program ends quietly, and by the signal itself, as other
// command-line tools do; the handler was reset on its way in
// (SA_RESETHAND) and the signal may arrive again (SA_NODEFER).
void onBrokenPipe(int) {
    removeTemporaries();
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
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
    // A SIGPIPE that the caller ignores stays ignored: the write then fails
    // and says so, as for other programs.
    struct sigaction inherited;
    if (sigaction(SIGPIPE, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return;
    action.sa_handler = onBrokenPipe;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(SIGPIPE, &action, nullptr);
#endif
}

void endOnClosedPipe() {
#ifdef _WIN32
    removeTemporaries();
    TerminateProcess(GetCurrentProcess(), kClosedPipeStatus);
#else
    raise(SIGPIPE);
#endif
}

bool stdoutPipeClosed() {
#ifdef _WIN32
    // The C runtime keeps no cause, and a write of nothing succeeds on a
    // closed pipe; a pipe fails a write when its reader has gone.
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
    return false; // SIGPIPE said it
#endif
}

void setBarOnScreen(bool shown) { gBarOnScreen.store(shown, std::memory_order_relaxed); }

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
