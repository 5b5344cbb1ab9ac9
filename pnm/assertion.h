// assert() for the filter's sources. The DLL built in MSVC mode sees no C
// library headers at all (it is compiled freestanding); it is a release
// build, whose assertions are off anyway.
#ifndef PNM_ASSERTION_H
#define PNM_ASSERTION_H

#if defined(NDEBUG) && !__STDC_HOSTED__
#define assert(condition) ((void)0)
#else
#include <assert.h>
#endif

#endif // PNM_ASSERTION_H
