// Arbitrary bytes as the TIFF file: the first directory whole, a strided
// region of it, and the second directory.
#include <limits>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  file.assign(data, size);
  const double inf = std::numeric_limits<double>::infinity();

  ReadRequest whole;
  whole.filename = file.path();
  whole.index = 1;
  quietCall(buildRequest(whole).get());

  ReadRequest region = whole;
  region.rows = RegionAxis{1, 3, inf};
  region.cols = RegionAxis{2, 5, 200};
  quietCall(buildRequest(region).get());

  ReadRequest second = whole;
  second.index = 2;
  quietCall(buildRequest(second).get());
  return 0;
}
