#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool sameArray(const zuArray* a, const zuArray* b) {
  if (!a || !b) return a == b;
  const size_t ndim = zuGetNumberOfDimensions_730(a);
  if (zuGetClassID(a) != zuGetClassID(b) || ndim != zuGetNumberOfDimensions_730(b) ||
      !std::equal(a->get_dimensions(), a->get_dimensions() + ndim, b->get_dimensions())) {
    return false;
  }
  if (zuIsStruct(a)) {
    const int fields = zuGetNumberOfFields(a);
    if (fields != zuGetNumberOfFields(b)) return false;
    for (int f = 0; f < fields; ++f) {
      const char* name = zuGetFieldNameByNumber(a, f);
      if (std::strcmp(name, zuGetFieldNameByNumber(b, f)) != 0) return false;
      for (size_t e = 0; e < zuGetNumberOfElements(a); ++e) {
        if (!sameArray(zuGetField_730(a, e, name), zuGetField_730(b, e, name))) return false;
      }
    }
    return true;
  }
  const size_t bytes = zuGetNumberOfElements(a) * zuGetElementSize(a);
  if (zuGetElementSize(a) != zuGetElementSize(b)) return false;
  return bytes == 0 || std::memcmp(zuGetData(a), zuGetData(b), bytes) == 0;
}

void expectThreadsAlike(const std::function<HostCallResult(double threads)>& call) {
  const HostCallResult one = call(1);
  const HostCallResult two = call(2);
  const char* difference = nullptr;
  if (one.ok != two.ok) {
    difference = "one read failed and the other did not";
  } else if (!one.ok && one.error.id != two.error.id) {
    difference = "the error ids differ";
  } else if (one.results.size() != two.results.size()) {
    difference = "the result counts differ";
  } else {
    for (size_t i = 0; i < one.results.size() && !difference; ++i) {
      if (!sameArray(one.results[i].get(), two.results[i].get())) difference = "a result differs";
    }
  }
  if (!difference) return;
  std::fprintf(stderr, "threads 2 against threads 1: %s (%s / %s)\n", difference,
               one.ok ? "read" : one.error.id.c_str(), two.ok ? "read" : two.error.id.c_str());
  std::abort();
}

// The readers' scratch allocator, bounded for fuzzing.
extern "C" void* ovlenScratchAlloc(size_t n) {
  if (n > kFuzzScratchLimit) return nullptr;
  return std::calloc(n ? n : 1, 1);
}

extern "C" void ovlenScratchFree(void* p) {
  std::free(p);
}
