// The fuzz targets' invariant check: a broken invariant aborts, which
// libFuzzer reports as a finding and the replay test as a failure.
#ifndef PNM_FUZZ_CHECK_H
#define PNM_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

#endif // PNM_FUZZ_CHECK_H
