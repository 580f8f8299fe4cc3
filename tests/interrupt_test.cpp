// A read the host's user interrupts (Ctrl-C) stops between blocks with
// "host:interrupted", on every route and thread count, the file closed and
// nothing left behind; a host that never interrupts gets the plain read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <string>

#include "tests/support/call_resources.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/temp_dir.h"

namespace {

struct Layout {
  const char* name;
  uint16_t samples;
  uint16_t planar;
  uint16_t compression;
  uint32_t tile;  // 0: strips of 8 rows
};

TiffImage imageOf(const Layout& l) {
  TiffImage image;
  image.width = 256;
  image.height = 192;
  image.samplesPerPixel = l.samples;
  image.planarConfig = l.planar;
  image.compression = l.compression;
  if (l.samples == 3) image.photometric = uint16_t(PHOTOMETRIC_RGB);
  if (l.tile) {
    image.tileWidth = image.tileLength = l.tile;
  } else {
    image.rowsPerStrip = 8;
  }
  fillPattern(image, 3);
  return image;
}

TEST(Interrupts, StopTheReadBetweenBlocksOnEveryRouteAndThreadCount) {
  TempDir dir;
  const Layout layouts[] = {
      {"gray_strips", 1, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0},
      {"rgb_strips", 3, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
      {"rgb_separate_strips", 3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 0},
      {"gray_tiles", 1, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 32},
      {"rgb_jpeg_tiles", 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, 32},
  };
  for (const Layout& l : layouts) {
    const std::string path = dir.file(std::string(l.name) + ".tif");
    writeTiff(path, imageOf(l));
    for (const bool whole : {true, false}) {
      for (const double threads : {1.0, 4.0}) {
        SCOPED_TRACE(std::string(l.name) + (whole ? ", whole" : ", region") + ", " +
                     std::to_string(int(threads)) + " threads");
        ReadRequest request = requestFor(path);
        request.threads = threads;
        if (!whole) request.rows = RegionAxis{1, 2, INFINITY};
        const HostCallResult plain = readTiff(request);
        ASSERT_TRUE(succeeded(plain));

        HostCallOptions options = quietOptions();
        std::atomic<int> asked{0};
        // Ctrl-C after two blocks; on workers, at once (the calling thread
        // asks before each chunk it takes, and may take only one).
        const int askedBeforeYes = threads > 1 ? 1 : 3;
        options.interrupted = [&] { return ++asked >= askedBeforeYes; };
        const Resources before;
        HostCallResult stopped = readTiff(request, options);
        EXPECT_FALSE(stopped.ok);
        EXPECT_EQ(stopped.error.id, "host:interrupted") << stopped.error.message;
        EXPECT_GE(asked.load(), askedBeforeYes);
        stopped.results.clear();
        EXPECT_TRUE(before.unchanged());

        options.interrupted = [] { return false; };
        const HostCallResult neverAsked = readTiff(request, options);
        ASSERT_TRUE(succeeded(neverAsked));
        EXPECT_TRUE(sameImage(hostImageOf(neverAsked.results[0].get()),
                              hostImageOf(plain.results[0].get())));
      }
    }
  }
}

}  // namespace
