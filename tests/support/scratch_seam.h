// The readers take their scratch buffer from ovlenScratchAlloc, which the
// module defines weak; the test binary's strong definitions here can be told
// to fail, and count what the readers asked for and gave back.
#pragma once

#include <cstddef>

struct ScratchStats {
  size_t allocations = 0;  // calls, refused ones included
  size_t live = 0;         // obtained and not yet released
  size_t lastSize = 0;     // bytes asked for by the last call
};

ScratchStats scratchStats();
void resetScratchStats();

// While one exists, every scratch allocation is refused.
class ScratchAllocationFailure {
 public:
  ScratchAllocationFailure();
  ~ScratchAllocationFailure();
  ScratchAllocationFailure(const ScratchAllocationFailure&) = delete;
  ScratchAllocationFailure& operator=(const ScratchAllocationFailure&) = delete;
};
