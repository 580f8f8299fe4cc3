#include "base/scratch_buffer.h"

#include "base/host_interface.h"

extern "C" {

// Call memory, so that the host's memory limit bounds the scratch buffers
// as it bounds the results.
__attribute__((weak)) void* ovlenScratchAlloc(size_t n) {
  return zuTryCalloc(n ? n : 1, 1);
}

__attribute__((weak)) void* ovlenScratchAllocUncleared(size_t n) {
  return zuTryMalloc(n);
}

__attribute__((weak)) void ovlenScratchFree(void* p) {
  zuFree(p);
}
}
