// Arbitrary bytes as the TIFF file: the first directory whole, a strided
// region of it, and the second directory, each on one thread and on two,
// which must read alike, and row-major (on two threads), which must hold
// what the column-major read holds; each as it is, failing at a damaged
// block, and with damaged blocks read as zeros.
#include <limits>

#include "fuzz_support.h"

namespace {

void readOnOneAndTwoThreads(ReadRequest request) {
  expectThreadsAlike([&](double threads) {
    request.threads = threads;
    return quietCall(buildRequest(request).get());
  });
  request.threads = 2;
  expectRowMajorAlike([&](const char* order) {
    request.order = order;
    return quietCall(buildRequest(request).get());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  file.assign(data, size);
  const double inf = std::numeric_limits<double>::infinity();

  for (const char* damaged : {"error", "zero"}) {
    ReadRequest whole;
    whole.filename = file.path();
    whole.index = 1;
    whole.damaged = damaged;
    readOnOneAndTwoThreads(whole);

    ReadRequest region = whole;
    region.rows = RegionAxis{1, 3, inf};
    region.cols = RegionAxis{2, 5, 200};
    readOnOneAndTwoThreads(region);

    ReadRequest second = whole;
    second.index = 2;
    readOnOneAndTwoThreads(second);
  }
  return 0;
}
