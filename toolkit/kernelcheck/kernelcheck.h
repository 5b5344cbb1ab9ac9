// kernelcheck: checks that a toolkit kernel DLL keeps the rules the filter
// relies on that a run can observe, first call by call, then through
// pnmfilter.dll bound to it. The kernel runs in a child process of the
// checker, so that whatever it does, the checker (the parent) names the rule
// it broke and prints the verdict last.
// Plain C over Win32 and the C runtime's printf, so that a host developer
// builds it with MinGW or an MSVC toolchain from the kit alone.
#ifndef KERNELCHECK_H
#define KERNELCHECK_H

#include <stdint.h>
#include <windows.h>

#include "forwarding_kernel.h"

// The kernel under test: its eleven operations, by ordinal, in the
// forwarding kernel's table layout.
typedef ForwardingKernelTable Kernel;

// The checker's private folder (ends in a backslash), which holds copies of
// the kernel, the filter, the forwarding kernel and the samples (samples\),
// and every file a rule writes; the kernel under test sees no other file.
typedef struct CheckPlace {
    wchar_t folder[MAX_PATH];
} CheckPlace;

// A rule's outcome: null when kept, else the one-line reason (printf-style
// text in the caller's buffer).
typedef const char* RuleResult;
typedef RuleResult (*RuleFn)(const Kernel* kernel, const CheckPlace* place, char* reason, size_t capacity);

typedef struct Rule {
    const char* name;
    RuleFn check;
    DWORD seconds; // the watchdog's limit for the rule, far above a sound kernel's time under Wine
} Rule;

// The call-by-call rules and the rules kept through the filter.
extern const Rule kKernelRules[];
extern const size_t kKernelRuleCount;
extern const Rule kFilterRules[];
extern const size_t kFilterRuleCount;

// A file of the private folder: its full name in `path` (MAX_PATH units).
void placePath(const CheckPlace* place, const wchar_t* name, wchar_t* path);

// Sets up the filter rules: the filter of the private folder bound, through
// its forwarding kernel (loaded first, as hostkernel.dll), to `kernel`
// through the checker's adapters. 0 with a reason when that cannot be done.
int filterRulesPrepare(const Kernel* kernel, const CheckPlace* place, char* reason, size_t capacity);

// The call-by-call rules' test files, in the private folder, written and
// read back with Win32, never through the kernel: the pattern byte at each
// offset, which changes with every offset and every 256- and 65536-byte step.
extern const FltChar16 kTag[]; // the checker's source-file tag for hostAlloc and hostFree
uint8_t patternByte(uint32_t offset);
int writeTestFile(const CheckPlace* place, const wchar_t* name, uint32_t bytes, wchar_t* path);
int writeTestFileFrom(const CheckPlace* place, const wchar_t* name, uint32_t bytes, uint32_t base, wchar_t* path);
FltHandle openRead(const Kernel* k, const wchar_t* path);
int32_t seekTo(const Kernel* k, FltHandle handle, int64_t offset, int32_t origin);
// Reads `count` bytes expected to be the pattern from `offset` on, of which
// the file holds `left`; null when they are, else the reason. Reads of more
// than 4 KiB only on the thread that runs the rules.
RuleResult readExpect(const Kernel* k, FltHandle handle, uint32_t offset, uint32_t count, uint32_t left, char* reason,
                      size_t capacity);

// The rules on several threads at once (threadRules.c).
RuleResult blocksOnThreads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity);
RuleResult handlesOnThreads(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity);
RuleResult nestedHandles(const Kernel* k, const CheckPlace* place, char* reason, size_t capacity);

// The ordinals the filter imports and the operation each serves, in the
// table's order.
#define KERNEL_OPERATIONS 11
extern const int kOrdinals[KERNEL_OPERATIONS];
extern const char* const kOperationNames[KERNEL_OPERATIONS];

// Reads the export table of the DLL file `path` without loading it: 1 when
// it is a 32-bit x86 DLL that exports the eleven ordinals, none of them
// under the name of another function; 0 with the reason when it is not a
// kernel at all; -1 with the reason when it exports some of them only.
// `forwarding` tells whether it exports forwardingKernelInstall.
int readKernelExports(const wchar_t* path, int* forwarding, char* reason, size_t capacity);

// The child's side: loads the kernel, runs the rules from `first` on and
// reports on `report` (the protocol in child.c). Returns the exit status.
int runChild(HANDLE report, const wchar_t* folder, const wchar_t* kernelDir, const wchar_t* table, size_t first);

// Every rule after the two the parent checks itself (exports, file name).
size_t ruleCount(void);
const Rule* ruleAt(size_t index);

#endif // KERNELCHECK_H
