// What both fuzz targets share: files in memory that libtiff opens by path,
// a quiet host call with bounded memory, a bounded scratch allocator, and
// the check that two threads read what one reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/request.h"

extern "C" void vopFunction(int, zuArray*[], int, const zuArray*[]);

// A file in memory (memfd) reachable through a /proc/self/fd path.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void assign(const uint8_t* data, size_t size);
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// What the host may hand out in one fuzzed call, and the largest scratch
// buffer the readers may get: a file that asks for more gets the memory error
// it would get on a machine without that memory.
constexpr size_t kFuzzMemoryLimit = size_t(4) << 20;
constexpr size_t kFuzzScratchLimit = size_t(4) << 20;

HostCallResult quietCall(const zuArray* request);

// Calls call("F") and call("C") and aborts unless the row-major read ends
// as the column-major one does, its image holding the same elements in the
// reversed dimensions and its other results the same.
void expectRowMajorAlike(const std::function<HostCallResult(const char* order)>& call);

// Whether two arrays hold the same: class, dimensions and element bytes, and
// for structs the same fields holding the same arrays. Null equals null.
bool sameArray(const zuArray* a, const zuArray* b);

// Runs call(1), then call(2) (the request's "threads"), and aborts unless
// both end alike: both fail with the same error id, or both succeed with the
// same arrays in every result slot.
void expectThreadsAlike(const std::function<HostCallResult(double threads)>& call);
