// A host that gives the call memory for its result gets the image there:
// the module's result array is made over it, nothing else holds the image,
// and every route, thread count and order writes the same bytes as into an
// array of the host's own. Memory that does not fit the result is refused
// before anything is read into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"

namespace {

struct Case {
  const char* file;
  std::optional<double> threads;
  std::optional<std::string> order;
  bool region;
};

ReadRequest requestOf(const Case& c) {
  ReadRequest r = requestFor(std::string(OVLEN_CORPUS_DIR "/") + c.file);
  r.threads = c.threads;
  r.order = c.order;
  if (c.region) {
    r.rows = RegionAxis{1, 3, INFINITY};
    r.cols = RegionAxis{2, 2, INFINITY};
  }
  return r;
}

TEST(ResultMemory, TheImageIsReadIntoTheCallersMemory) {
  const Case cases[] = {
      {"pillow/16bit.deflate.tif", std::nullopt, std::nullopt, false},    // whole strips
      {"pillow/16bit.deflate.tif", 4, std::string("C"), true},            // a region, threads
      {"libtiff/quad-tile.jpg.tiff", 0, std::nullopt, false},             // colour-converted tiles
      {"pillow/tiff_tiled_planar_lzw.tiff", 0, std::string("C"), false},  // separate planes
      {"libtiff/miniswhite-1c-1b.tiff", std::nullopt, std::nullopt, true},  // logical
      {"libtiff/palette-1c-8b.tiff", std::nullopt, std::string("C"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.region ? " region" : " whole"));
    const ReadRequest request = requestOf(c);
    const HostCallResult plain = readTiff(request);
    ASSERT_TRUE(plain.ok) << plain.error.message;
    const zuArray* own = plain.results[0].get();
    const size_t bytes = zuGetNumberOfElements(own) * zuGetElementSize(own);
    const size_t* dims = own->get_dimensions();

    std::vector<uint8_t> memory(bytes + 1, 0xAB);
    HostCallOptions options = quietOptions();
    options.resultMemory = ResultMemory{memory.data(), zuGetClassID(own),
                                        std::vector<size_t>(dims, dims + own->dims.size())};
    const HostCallResult into = readTiff(request, options);
    ASSERT_TRUE(into.ok) << into.error.message;
    EXPECT_EQ(zuGetData(into.results[0].get()), memory.data());
    EXPECT_EQ(std::memcmp(memory.data(), zuGetData(own), bytes), 0);
    EXPECT_EQ(memory[bytes], 0xAB);  // nothing past the result
    // The call held no other copy of the image.
    EXPECT_LT(hostStats().peakCallBytes, bytes / 2 + 65536);
    // The colormap is the host's own, as before.
    EXPECT_TRUE(hostImageOf(into.results[1].get()).bytes ==
                hostImageOf(plain.results[1].get()).bytes);
  }
}

TEST(ResultMemory, MemoryThatDoesNotFitIsRefusedUntouched) {
  const ReadRequest request = requestOf({"pillow/16bit.deflate.tif", 0, std::nullopt, false});
  const HostCallResult plain = readTiff(request);
  ASSERT_TRUE(plain.ok);
  const zuArray* own = plain.results[0].get();
  const size_t* d = own->get_dimensions();
  const std::vector<size_t> dims(d, d + own->dims.size());
  struct Wrong {
    const char* name;
    zuClassID classId;
    std::vector<size_t> dims;
  };
  const Wrong wrongs[] = {
      {"class", zuClassInt16, dims},
      {"shape", zuGetClassID(own), {dims[0] * 2, dims[1] / 2}},
      {"size", zuGetClassID(own), {dims[0], dims[1] - 1}},
  };
  for (const Wrong& w : wrongs) {
    SCOPED_TRACE(w.name);
    std::vector<uint8_t> memory(zuGetNumberOfElements(own) * zuGetElementSize(own), 0xAB);
    HostCallOptions options = quietOptions();
    options.resultMemory = ResultMemory{memory.data(), w.classId, w.dims};
    const HostCallResult result = readTiff(request, options);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, "host:resultMemoryMismatch") << result.error.message;
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0xAB), long(memory.size()));
  }
}

}  // namespace
