#include "tests/support/scratch_seam.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
// Readers on several threads take scratch at once.
std::mutex gMutex;
ScratchStats gStats;
bool gRefuse = false;
size_t gSizeLimit = 0;  // 0: none

// Each buffer carries its size in front of it, so a release knows how many
// bytes it gives back.
constexpr size_t kHeader = 16;

void* allocateScratch(size_t n, bool cleared) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gStats.allocations;
  gStats.lastSize = n;
  if (gRefuse) return nullptr;
  const size_t bytes = n ? n : 1;
  if (gSizeLimit != 0 && (bytes > gSizeLimit || gStats.liveBytes > gSizeLimit - bytes)) {
    return nullptr;
  }
  if (bytes > ~size_t(0) - kHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::calloc(bytes + kHeader, 1));
  if (!block) return nullptr;
  // Bytes not cleared are poisoned, so that a reader that reads a byte it
  // has not written gives a result the tests' expected images do not match.
  if (!cleared) std::memset(block + kHeader, kPoison, bytes);
  *reinterpret_cast<size_t*>(block) = bytes;
  ++gStats.live;
  gStats.liveBytes += bytes;
  if (gStats.liveBytes > gStats.peakBytes) gStats.peakBytes = gStats.liveBytes;
  return block + kHeader;
}

}  // namespace

extern "C" void* ovlenScratchAlloc(size_t n) {
  return allocateScratch(n, true);
}

extern "C" void* ovlenScratchAllocUncleared(size_t n) {
  return allocateScratch(n, false);
}

extern "C" void ovlenScratchFree(void* p) {
  if (!p) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  std::lock_guard<std::mutex> lock(gMutex);
  --gStats.live;
  gStats.liveBytes -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

ScratchStats scratchStats() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gStats;
}

void resetScratchStats() {
  std::lock_guard<std::mutex> lock(gMutex);
  gStats = ScratchStats{};
}

ScratchAllocationFailure::ScratchAllocationFailure() {
  std::lock_guard<std::mutex> lock(gMutex);
  gRefuse = true;
}

ScratchAllocationFailure::~ScratchAllocationFailure() {
  std::lock_guard<std::mutex> lock(gMutex);
  gRefuse = false;
}

ScratchSizeLimit::ScratchSizeLimit(size_t bytes) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Kept so that nested limits restore the outer one when destroyed in reverse order.
  previous_ = gSizeLimit;
  gSizeLimit = bytes;
}

ScratchSizeLimit::~ScratchSizeLimit() {
  std::lock_guard<std::mutex> lock(gMutex);
  gSizeLimit = previous_;
}
