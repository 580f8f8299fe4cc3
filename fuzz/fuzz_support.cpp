/*
 * Turns a difference between two reads of the same input into an abort, which libFuzzer records as
 * a crash. The expect functions make both calls first, then compare from coarse to fine: success,
 * error id, number of results, contents. Later tests lean on the earlier ones, for instance when
 * they index the results. The scratch functions at the end answer an oversized request with null,
 * so it fails inside the read and doesn't use up the fuzzer's memory.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The path is built from the descriptor, so 5 gives /proc/self/fd/5. It names this file only
// within the process and only while the descriptor is open.
MemoryFile::MemoryFile() : fd_(memfd_create("ovlen-fuzz", 0)) {
  if (fd_ < 0) std::abort();
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  close(fd_);
}

void MemoryFile::assign(const uint8_t* data, size_t size) {
  // Emptying the file first drops the tail of a longer earlier input: 40 bytes written over 100
  // would otherwise leave 60 old ones behind.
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
  // The dimension counts are compared before the dimensions themselves, so std::equal doesn't run
  // past the end of b's.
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
  // Comparing bytes makes NaNs with the same bits equal, and 0.0 and -0.0 different. Empty arrays
  // skip memcmp, which must not be given null pointers even for zero bytes.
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

namespace {

// Whether the row-major image holds the column-major one's elements: (r, c,
// p) of [rows, cols, planes] at (p, c, r) of [planes, cols, rows].
bool sameElements(const zuArray* rows, const zuArray* cols) {
  if (zuGetClassID(rows) != zuGetClassID(cols) ||
      zuGetNumberOfElements(rows) != zuGetNumberOfElements(cols)) {
    return false;
  }
  const size_t* d = cols->get_dimensions();
  const size_t ndim = zuGetNumberOfDimensions_730(cols);
  const size_t r = d[0], c = d[1], p = ndim > 2 ? d[2] : 1;
  const size_t* e = rows->get_dimensions();
  const size_t rowsNdim = zuGetNumberOfDimensions_730(rows);
  // A missing third dimension counts as 1, so a column-major [4, 5] matches a row-major [1, 5, 4],
  // and [1, 5, 3] matches [3, 5].
  if (e[0] != p || e[1] != c || (rowsNdim > 2 ? e[2] : 1) != r) return false;
  const size_t bytes = zuGetElementSize(cols);
  const auto* a = static_cast<const uint8_t*>(zuGetData(rows));
  const auto* b = static_cast<const uint8_t*>(zuGetData(cols));
  for (size_t i = 0; i < r; ++i)
    for (size_t j = 0; j < c; ++j)
      for (size_t k = 0; k < p; ++k) {
        // For 2 rows, 3 columns and 3 planes, the element at i = 1, j = 2, k = 1 is number (1 * 3
        // + 2) * 3 + 1 = 16 in a and (1 * 3 + 2) * 2 + 1 = 11 in b.
        if (std::memcmp(a + ((i * c + j) * p + k) * bytes, b + ((k * c + j) * r + i) * bytes,
                        bytes) != 0) {
          return false;
        }
      }
  return true;
}

}  // namespace

void expectRowMajorAlike(const std::function<HostCallResult(const char* order)>& call) {
  const HostCallResult cols = call("F");
  const HostCallResult rows = call("C");
  const char* difference = nullptr;
  if (cols.ok != rows.ok) {
    difference = "one read failed and the other did not";
  } else if (!cols.ok && cols.error.id != rows.error.id) {
    difference = "the error ids differ";
  } else if (cols.ok && (cols.results.size() != 3 || rows.results.size() != 3)) {
    difference = "the result counts differ";
  } else if (cols.ok && !sameElements(rows.results[0].get(), cols.results[0].get())) {
    difference = "the images' elements differ";
  } else if (cols.ok && (!sameArray(rows.results[1].get(), cols.results[1].get()) ||
                         !sameArray(rows.results[2].get(), cols.results[2].get()))) {
    difference = "the colormap or the info differ";
  }
  if (!difference) return;
  std::fprintf(stderr, "order C against order F: %s\n", difference);
  std::abort();
}

// The readers' scratch allocator, bounded for fuzzing.
extern "C" void* ovlenScratchAlloc(size_t n) {
  if (n > kFuzzScratchLimit) return nullptr;
  // Zero bytes are raised to one, since calloc(0) may return null, which would look like a
  // failure.
  return std::calloc(n ? n : 1, 1);
}

extern "C" void* ovlenScratchAllocUncleared(size_t n) {
  if (n > kFuzzScratchLimit) return nullptr;
  return std::malloc(n ? n : 1);
}

extern "C" void ovlenScratchFree(void* p) {
  std::free(p);
}
