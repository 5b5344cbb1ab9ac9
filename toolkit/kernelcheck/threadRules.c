// The rules of calls on several threads at once, and of calls that nest: a
// host loads and saves side by side, and may call the filter from inside a
// callback. Rounds enough for a race in a free list or a handle table to
// show on two cores (a kernel without locks there fails or crashes in every
// run the kit's test made), yet a sound kernel takes well under a second.
#include <stdio.h>
#include <string.h>

#include "kernelcheck.h"

#define THREADS 8
#define BLOCK_ROUNDS 4000
#define HANDLE_ROUNDS 400
#define LIVE_BLOCKS 16
#define NESTED_WAIT_MS 10000
#define SHARED_FILE_BYTES 20000u

typedef struct Worker {
    const Kernel* kernel;
    const wchar_t* path;
    uint32_t index;
    char reason[240];
    const char* result;
} Worker;

#define WORKER_FAIL(w, ...) \
    (_snprintf((w)->reason, sizeof (w)->reason, __VA_ARGS__), (w)->reason[sizeof (w)->reason - 1] = 0, \
     (w)->result = (w)->reason)

// Runs `body` on THREADS threads and gives the first failure.
static RuleResult onThreads(LPTHREAD_START_ROUTINE body, const Kernel* k, const wchar_t* path, char* reason,
                            size_t capacity) {
    Worker work[THREADS];
    HANDLE thread[THREADS];
    int i, started = 0;
    memset(work, 0, sizeof work);
    for (i = 0; i < THREADS; ++i) {
        work[i].kernel = k;
        work[i].path = path;
        work[i].index = (uint32_t)i;
        thread[started] = CreateThread(NULL, 0, body, &work[i], 0, NULL);
        if (thread[started]) ++started;
    }
    WaitForMultipleObjects((DWORD)started, thread, TRUE, INFINITE);
    for (i = 0; i < started; ++i) CloseHandle(thread[i]);
    if (started < THREADS) return _snprintf(reason, capacity, "the checker could not start its threads"), reason;
    for (i = 0; i < THREADS; ++i)
        if (work[i].result) return _snprintf(reason, capacity, "%s", work[i].result), reason;
    return NULL;
}

// Blocks of 0 to 5000 bytes, now and then 70000, each filled with its own
// byte and checked before it goes back: two threads handed one block, or a
// block overlapping another, show as a changed byte.
static DWORD WINAPI blockWork(void* argument) {
    Worker* w = (Worker*)argument;
    const Kernel* k = w->kernel;
    uint8_t* live[LIVE_BLOCKS] = {0};
    uint32_t bytes[LIVE_BLOCKS] = {0};
    uint32_t round, state = 7u + 977u * w->index;
    for (round = 0; round < BLOCK_ROUNDS && !w->result; ++round) {
        const uint32_t slot = round % LIVE_BLOCKS;
        const uint8_t mark = (uint8_t)(w->index * 31u + slot + 1u);
        uint32_t i, count;
        if (live[slot]) {
            for (i = 0; i < bytes[slot]; ++i)
                if (live[slot][i] != (uint8_t)(mark ^ (round - LIVE_BLOCKS) % 251u)) {
                    WORKER_FAIL(w, "a block of %u bytes changed on one of %d threads (a block handed out twice?)",
                                (unsigned)bytes[slot], THREADS);
                    break;
                }
            k->release(live[slot], (int32_t)round, kTag);
            live[slot] = NULL;
            if (w->result) break;
        }
        state = state * 1103515245u + 12345u;
        count = (state >> 16) % 64 == 0 ? 70000u : (state >> 8) % 5001u;
        live[slot] = (uint8_t*)k->alloc(KERNEL_ALLOC_KIND, count, (int32_t)round, kTag);
        bytes[slot] = count;
        if (!live[slot]) {
            WORKER_FAIL(w, "hostAlloc of %u bytes returned null on one of %d threads", (unsigned)count, THREADS);
            break;
        }
        k->fill(live[slot], 0, count);
        for (i = 0; i < count && !w->result; ++i)
            if (live[slot][i]) WORKER_FAIL(w, "hostFill of %u bytes on one of %d threads left a byte", (unsigned)count, THREADS);
        memset(live[slot], (uint8_t)(mark ^ round % 251u), count);
    }
    for (round = 0; round < LIVE_BLOCKS; ++round)
        if (live[round]) k->release(live[round], 0, kTag);
    return 0;
}

RuleResult blocksOnThreads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    (void)place;
    return onThreads(blockWork, k, NULL, reason, capacity);
}

// Opens, reads at the thread's own offset and closes the one file, over and
// over: two threads given one handle, or a handle table changed under a
// search, show as a wrong byte, a failed open or a crash.
static DWORD WINAPI handleWork(void* argument) {
    Worker* w = (Worker*)argument;
    const Kernel* k = w->kernel;
    uint32_t round;
    for (round = 0; round < HANDLE_ROUNDS && !w->result; ++round) {
        const uint32_t offset = w->index * 2000u + round % 1000u;
        const FltHandle handle = openRead(k, w->path);
        RuleResult failed;
        if (handle == FLT_NO_HANDLE) {
            WORKER_FAIL(w, "an open of a file open on %d threads at once failed", THREADS);
            break;
        }
        if (seekTo(k, handle, offset, SEEK_FROM_START) != (int32_t)offset) {
            WORKER_FAIL(w, "a seek to %u on one of %d threads opening and closing at once failed", (unsigned)offset,
                        THREADS);
        } else {
            failed = readExpect(k, handle, offset, 64, SHARED_FILE_BYTES - offset, w->reason, sizeof w->reason);
            if (failed) w->result = failed;
        }
        k->close(handle);
    }
    return 0;
}

RuleResult handlesOnThreads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH];
    if (!writeTestFile(place, L"threadhandles.bin", SHARED_FILE_BYTES, path))
        return _snprintf(reason, capacity, "the checker cannot write its test file"), reason;
    return onThreads(handleWork, k, path, reason, capacity);
}

static DWORD WINAPI nestedWork(void* argument) {
    Worker* w = (Worker*)argument;
    const FltHandle handle = openRead(w->kernel, w->path);
    if (handle == FLT_NO_HANDLE) {
        WORKER_FAIL(w, "a second handle, opened on another thread, did not open");
        return 0;
    }
    w->result = readExpect(w->kernel, handle, 0, 100, SHARED_FILE_BYTES, w->reason, sizeof w->reason);
    w->kernel->close(handle);
    return 0;
}

// A handle open while another is opened, read and closed, on this thread
// and on another: a lock held from one call to a later one deadlocks the
// first case (the watchdog names the rule) and stalls the second.
RuleResult nestedHandles(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity) {
    wchar_t path[MAX_PATH];
    Worker other;
    HANDLE thread;
    FltHandle outer, inner;
    RuleResult result;
    DWORD waited;
    if (!writeTestFile(place, L"nested.bin", SHARED_FILE_BYTES, path))
        return _snprintf(reason, capacity, "the checker cannot write its test file"), reason;
    outer = openRead(k, path);
    if (outer == FLT_NO_HANDLE) return _snprintf(reason, capacity, "the test file did not open"), reason;
    result = readExpect(k, outer, 0, 10, SHARED_FILE_BYTES, reason, capacity);
    inner = result ? FLT_NO_HANDLE : openRead(k, path);
    if (!result && inner == FLT_NO_HANDLE) result = "a file did not open while another handle was open";
    if (inner != FLT_NO_HANDLE) {
        result = readExpect(k, inner, 0, 300, SHARED_FILE_BYTES, reason, capacity);
        k->close(inner);
    }
    if (!result) result = readExpect(k, outer, 10, 10, SHARED_FILE_BYTES - 10, reason, capacity);
    if (result) {
        k->close(outer);
        return result;
    }
    memset(&other, 0, sizeof other);
    other.kernel = k;
    other.path = path;
    thread = CreateThread(NULL, 0, nestedWork, &other, 0, NULL);
    if (!thread) {
        k->close(outer);
        return _snprintf(reason, capacity, "the checker could not start its thread"), reason;
    }
    waited = WaitForSingleObject(thread, NESTED_WAIT_MS);
    k->close(outer);
    if (waited != WAIT_OBJECT_0) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return _snprintf(reason, capacity,
                         "a handle opened and read on another thread while one was open here took over %d s, and "
                         "went on only once that one closed (a lock held from one call to the next?)",
                         NESTED_WAIT_MS / 1000),
               reason;
    }
    CloseHandle(thread);
    return other.result ? (_snprintf(reason, capacity, "%s", other.result), reason) : NULL;
}
