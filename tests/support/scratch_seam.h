// The readers take their scratch buffer from ovlenScratchAlloc, which the
// module defines weak; the test binary's strong definitions here can be told
// to fail, and count what the readers asked for and gave back.
#pragma once

#include <cstddef>
#include <cstdint>

// What a buffer taken without clearing holds until the reader writes it.
constexpr uint8_t kPoison = 0xA5;

struct ScratchStats {
  size_t allocations = 0;  // calls, refused ones included
  size_t live = 0;         // obtained and not yet released
  size_t lastSize = 0;     // bytes asked for by the last call
  size_t liveBytes = 0;    // bytes of the buffers obtained and not yet released
  size_t peakBytes = 0;    // the most liveBytes has been since the last reset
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

// While one exists, a scratch allocation is refused when the buffers held
// would then come to more than `bytes`, as on a machine without that memory.
class ScratchSizeLimit {
 public:
  explicit ScratchSizeLimit(size_t bytes);
  ~ScratchSizeLimit();
  ScratchSizeLimit(const ScratchSizeLimit&) = delete;
  ScratchSizeLimit& operator=(const ScratchSizeLimit&) = delete;

 private:
  size_t previous_;
};
