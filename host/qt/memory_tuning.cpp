#include "memory_tuning.h"

#include <cstdlib>

#include "log.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kMapAbove = 32 << 20;  // the C library's largest setting
constexpr int kKeepUpTo = 64 << 20;

}  // namespace

void tuneMemoryForLargeValues() {
#if defined(__GLIBC__)
    if (mallopt(M_MMAP_THRESHOLD, kMapAbove) != 1 || mallopt(M_TRIM_THRESHOLD, kKeepUpTo) != 1) {
        logMessage(kLogWarning, "the C library refused the settings for large buffers\n");
    }
    // Read by the engine's processes when they start; they are started after this.
    setenv("GLIBC_TUNABLES",
           "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864", 0);
#endif
}
