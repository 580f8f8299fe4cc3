/*
 * Backs the module's scratch allocator with calloc and malloc while keeping a running tally. Each
 * block carries its requested size in a header, so that a free can subtract exactly what the
 * allocation added. The benchmark resets the tally before a read and takes the peak after it.
 */
#include "bench/scratch_probe.h"

#include <cstdint>
#include <cstdlib>

namespace {

ScratchTally gTally;

// Each block starts with its size, padded so the caller's bytes keep
// calloc's alignment.
constexpr size_t kHeader = 16;

}  // namespace

void resetScratchTally() {
  // The peak restarts from the bytes still in use, not from zero, so it stays at or above inUse.
  gTally.peak = gTally.inUse;
  gTally.allocations = 0;
}

ScratchTally scratchTally() {
  return gTally;
}

static void* allocateScratch(size_t n, bool cleared) {
  if (n == 0) n = 1;
  if (n > SIZE_MAX - kHeader) return nullptr;  // as calloc refuses what cannot exist
  auto* block =
      static_cast<uint8_t*>(cleared ? std::calloc(n + kHeader, 1) : std::malloc(n + kHeader));
  if (!block) return nullptr;
  *reinterpret_cast<size_t*>(block) = n;
  gTally.inUse += n;
  if (gTally.inUse > gTally.peak) gTally.peak = gTally.inUse;
  ++gTally.allocations;
  return block + kHeader;
}

extern "C" {

void* ovlenScratchAlloc(size_t n) {
  return allocateScratch(n, true);
}

void* ovlenScratchAllocUncleared(size_t n) {
  return allocateScratch(n, false);
}

void ovlenScratchFree(void* p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
  gTally.inUse -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}
}
