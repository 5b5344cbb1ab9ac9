// kernelcheck: checks that a toolkit kernel DLL keeps the rules the filter
// relies on that a run can observe, first call by call, then through
// pnmfilter.dll bound to it.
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

// The checker's private folder (ends in a backslash) and the kit folder
// that holds kernelcheck.exe, pnmfilter.dll, forwardkernel.dll and samples\.
typedef struct CheckPlace {
    wchar_t folder[MAX_PATH];
    wchar_t kit[MAX_PATH];
} CheckPlace;

// A rule's outcome: null when kept, else the one-line reason (printf-style
// text in the caller's buffer).
typedef const char* RuleResult;
typedef RuleResult (*RuleFn)(const Kernel* kernel, const CheckPlace* place, char* reason, size_t capacity);

typedef struct Rule {
    const char* name;
    RuleFn check;
} Rule;

// The call-by-call rules and the rules kept through the filter.
extern const Rule kKernelRules[];
extern const size_t kKernelRuleCount;
extern const Rule kFilterRules[];
extern const size_t kFilterRuleCount;

// A file of the private folder: its full name in `path` (MAX_PATH units).
void placePath(const CheckPlace* place, const wchar_t* name, wchar_t* path);

// Sets up the filter rules: the forwarding kernel and the filter copied into
// the private folder, bound to `kernel` through the checker's own adapters.
// 0 with a reason in `reason` when that cannot be done.
int filterRulesPrepare(const Kernel* kernel, const CheckPlace* place, char* reason, size_t capacity);

// Unloads the filter and the forwarding kernel, so that their copies can go.
void filterRulesRelease(void);

#endif // KERNELCHECK_H
