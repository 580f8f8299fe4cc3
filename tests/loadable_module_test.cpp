// The built module, loaded by path as the host loads it, reads an image the
// same as the statically linked entry point the other tests call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>

#include "base/worker_threads.h"
#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/temp_dir.h"

namespace {

size_t threadsNow() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The module's pool threads outlive its calls, not the module: unloading it
// stops and joins them, so no thread is left to run code that is gone.
TEST(LoadableModule, UnloadingTheModuleStopsItsThreads) {
  TempDir dir;
  TiffImage image;
  image.width = 512;
  image.height = 512;
  image.rowsPerStrip = 8;
  image.compression = COMPRESSION_ADOBE_DEFLATE;
  fillPattern(image);
  const std::string path = dir.file("gray.tif");
  writeTiff(path, image);
  ReadRequest request = requestFor(path);
  request.threads = 0;
  ArrayPtr input = buildRequest(request);

  const size_t before = threadsNow();
  for (int load = 0; load < 3; ++load) {
    void* module = dlopen(OVLEN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<vopEntryPoint>(dlsym(module, "vopFunction"));
    ASSERT_NE(entry, nullptr);
    HostCallResult result = hostCall(entry, {input.get()}, quietOptions());
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()), expectedImage(image)));
    result.results.clear();
    if (usableCpus() > 1) {
      EXPECT_GT(threadsNow(), before);  // the pool, kept after the call
    }
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(threadsNow(), before);
  }
}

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
