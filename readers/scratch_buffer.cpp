/*
 * Backs ScratchBuffer with calloc, never asking for zero bytes, so null means failure.
 */
#include "readers/scratch_buffer.h"

#include <cstdlib>

extern "C" {

__attribute__((weak)) void* ovlenScratchAlloc(size_t n) {
  return std::calloc(n ? n : 1, 1);
}

__attribute__((weak)) void ovlenScratchFree(void* p) {
  std::free(p);
}
}
