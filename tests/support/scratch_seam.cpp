#include "tests/support/scratch_seam.h"

#include <cstdlib>

namespace {
ScratchStats gStats;
bool gRefuse = false;
}  // namespace

extern "C" void* ovlenScratchAlloc(size_t n) {
  ++gStats.allocations;
  gStats.lastSize = n;
  if (gRefuse) return nullptr;
  void* p = std::calloc(n ? n : 1, 1);
  if (p) ++gStats.live;
  return p;
}

extern "C" void ovlenScratchFree(void* p) {
  if (!p) return;
  --gStats.live;
  std::free(p);
}

ScratchStats scratchStats() {
  return gStats;
}

void resetScratchStats() {
  gStats = ScratchStats{};
}

ScratchAllocationFailure::ScratchAllocationFailure() {
  gRefuse = true;
}

ScratchAllocationFailure::~ScratchAllocationFailure() {
  gRefuse = false;
}
