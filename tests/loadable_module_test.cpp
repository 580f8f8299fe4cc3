// The built module, loaded by path as the host loads it, reads an image the
// same as the statically linked entry point the other tests call.
#include <gtest/gtest.h>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(LoadableModule, LoadsAndReadsAFile) {
  std::string error;
  vopEntryPoint entry = loadModule(OVLEN_MODULE_PATH, &error);
  ASSERT_NE(entry, nullptr) << error;

  TempDir dir;
  TiffImage image;
  image.width = 17;
  image.height = 9;
  image.rowsPerStrip = 4;
  image.samplesPerPixel = 3;
  image.photometric = 2;
  fillPattern(image);
  const std::string path = dir.file("rgb.tif");
  writeTiff(path, image);

  ReadRequest request = requestFor(path);
  request.rows = RegionAxis{1, 2, 8};
  ArrayPtr input = buildRequest(request);
  const size_t fds = openFdCount();
  HostCallResult result = hostCall(entry, {input.get()}, quietOptions());
  ASSERT_TRUE(succeeded(result));
  EXPECT_EQ(openFdCount(), fds);
  EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()),
                        sliceOf(expectedImage(image), {1, 2, 8}, {0, 1, 16})));
  EXPECT_EQ(zuGetScalar(zuGetField_730(result.results[2].get(), 0, "Photo")), 2);

  // Its errors reach the host the same way.
  HostCallResult missing =
      hostCall(entry, {buildRequest(requestFor(dir.file("missing.tif"))).get()}, quietOptions());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error.id, "ZELVAN:ovlen:fileOpenWithMessage");
}

}  // namespace
