#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

MemoryFile::MemoryFile() : fd_(memfd_create("ovlen-fuzz", 0)) {
  if (fd_ < 0) std::abort();
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  close(fd_);
}

void MemoryFile::assign(const uint8_t* data, size_t size) {
  if (ftruncate(fd_, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

HostCallResult quietCall(const zuArray* request) {
  HostCallOptions options;
  options.memoryLimit = kFuzzMemoryLimit;
  options.warningSink = [](const HostMessage&) {};
  return hostCall(vopFunction, {request}, options);
}

// The readers' scratch allocator, bounded for fuzzing.
extern "C" void* ovlenScratchAlloc(size_t n) {
  if (n > kFuzzScratchLimit) return nullptr;
  return std::calloc(n ? n : 1, 1);
}

extern "C" void ovlenScratchFree(void* p) {
  std::free(p);
}
