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
#include "tests/support/read_variants.h"

namespace {

struct Case {
  const char* file;
  ReadVariant variant;
};

ReadRequest requestOf(const Case& c) {
  return withVariant(requestFor(std::string(OVLEN_CORPUS_DIR "/") + c.file), c.variant);
}

TEST(ResultMemory, TheImageIsReadIntoTheCallersMemory) {
  const Case cases[] = {
      {"pillow/16bit.deflate.tif", {"whole strips", std::nullopt, std::nullopt, false}},
      {"pillow/16bit.deflate.tif", {"a region, threads", 4, std::string("C"), true}},
      {"libtiff/quad-tile.jpg.tiff", {"colour-converted tiles", 0, std::nullopt, false}},
      {"pillow/tiff_tiled_planar_lzw.tiff", {"separate planes", 0, std::string("C"), false}},
      {"libtiff/miniswhite-1c-1b.tiff", {"logical", std::nullopt, std::nullopt, true}},
      {"libtiff/palette-1c-8b.tiff", {"palette", std::nullopt, std::string("C"), false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.variant.name);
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
  const ReadRequest request =
      requestOf({"pillow/16bit.deflate.tif", {"whole", 0, std::nullopt, false}});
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
