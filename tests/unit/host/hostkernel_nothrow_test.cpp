// No exception leaves the stand-in kernel: with the program's operator new
// failing at each of its calls in turn, every export that allocates returns
// its documented failure (a null block, no handle, a report of the
// unreadable ledger) or succeeds, and the ledger and the open files stay
// consistent. Native only: a DLL has an operator new of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "toolkit/hostkernel/toolkitKernel.h"

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

// Counts down to the allocation that fails; negative: none fails.
long g_failIn = -1;
bool g_failed = false;

void* allocate(size_t size) {
    if (g_failIn == 0) {
        g_failIn = -1;
        g_failed = true;
        throw std::bad_alloc();
    }
    if (g_failIn > 0) --g_failIn;
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr char16_t kSourceTag[] = u"hostkernel_nothrow_test.cpp";

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The kernel call of a run goes between these: the nth allocation after
// arm(n) fails, none after disarm().
void arm(long n) {
    g_failed = false;
    g_failIn = n;
}
void disarm() { g_failIn = -1; }

// Runs `call(n)` for n = 0, 1, ... until a run no longer reaches the
// failing allocation; `call` arms around its kernel call, checks what it
// must and returns whether the export succeeded.
template <typename Call>
void sweep(Call call) {
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 1000) << "the call never stops allocating";
        bool ok = false;
        try {
            ok = call(n);
        } catch (...) {
            disarm();
            FAIL() << "an exception left the kernel at allocation " << n;
        }
        disarm();
        if (!g_failed) {
            EXPECT_TRUE(ok) << "the run without a failure succeeds";
            return;
        }
    }
}

TEST(KernelNoThrow, AllocGivesNullOrARecordedBlock) {
    sweep([](long n) {
        const uint32_t before = kernelLeakCount();
        arm(n);
        void* block = hostAlloc(1, 16, 7, kSourceTag);
        disarm();
        EXPECT_EQ(kernelLeakCount(), before + (block ? 1 : 0)) << "a block the caller gets is in the ledger";
        if (block) HOST_FREE(block);
        EXPECT_EQ(kernelLeakCount(), before);
        return block != nullptr;
    });
}

TEST(KernelNoThrow, OpenGivesNoHandleOrARecordedOne) {
    sweep([](long n) {
        const int files = openDescriptors();
        const uint32_t before = kernelLeakCount();
        arm(n);
        const FltHandle h = hostOpen(u"nothrow.bin", OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
        disarm();
        if (h == FLT_NO_HANDLE) {
            EXPECT_EQ(openDescriptors(), files) << "a file opened without a handle was closed";
            EXPECT_EQ(kernelLeakCount(), before);
            return false;
        }
        EXPECT_EQ(kernelLeakCount(), before + 1);
        hostClose(h);
        EXPECT_EQ(openDescriptors(), files);
        return true;
    });
    unlink("nothrow.bin");
}

TEST(KernelNoThrow, ReportSaysWhenTheLedgerCannotBeRead) {
    void* block = HOST_ALLOC(3);
    ASSERT_NE(block, nullptr);
    sweep([](long n) {
        char text[128] = {};
        arm(n);
        const uint32_t length = kernelLeakReport(text, sizeof text);
        disarm();
        EXPECT_EQ(length, std::strlen(text));
        const bool full = std::string(text).find("3 bytes not freed") != std::string::npos;
        if (!full) EXPECT_STREQ(text, "the kernel's ledger could not be read\n");
        return full;
    });
    HOST_FREE(block);
}

// Last: a reported release stays in the ledger for the program's life.
TEST(KernelNoThrow, FreeOfAForeignBlockIsReportedOrNot) {
    static char foreign[4];
    sweep([](long n) {
        const uint32_t before = kernelLeakCount();
        arm(n);
        hostFree(foreign, 9, kSourceTag); // never given to free()
        disarm();
        const uint32_t added = kernelLeakCount() - before;
        EXPECT_LE(added, 1u);
        return added == 1;
    });
}

} // namespace
