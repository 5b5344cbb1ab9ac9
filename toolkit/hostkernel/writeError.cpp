// The cause of the last failed write, per thread (toolkitKernel.h).
#include "toolkit/hostkernel/files.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {
thread_local uint32_t tLastWriteError = 0;
}

namespace kfiles {
void noteWriteError(uint32_t code) { tLastWriteError = code; }
} // namespace kfiles

extern "C" uint32_t kernelLastWriteError(void) {
    const uint32_t code = tLastWriteError;
    tLastWriteError = 0;
    return code;
}
