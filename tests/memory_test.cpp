// Running out of memory: the host's limit on call memory, a refused scratch
// buffer, and files that declare far more pixels than they hold. Each ends
// the call with an error, the file closed and nothing left allocated.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "tests/support/call_resources.h"
#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/scratch_seam.h"
#include "tests/support/temp_dir.h"

namespace {

const RegionAxis kRowsFromOne{1, 1, INFINITY};

bool isMemoryError(const std::string& id) {
  const std::string suffix = ":memoryAllocation";
  return id == "host:outOfMemory" ||
         (id.rfind("ZELVAN:ovlen:", 0) == 0 && id.size() > suffix.size() &&
          id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0);
}

struct Shape {
  const char* name;
  uint16_t bits;
  uint16_t samplesPerPixel;
  uint16_t planarConfig;
};

const Shape kShapes[] = {
    {"gray8", 8, 1, PLANARCONFIG_CONTIG},
    {"rgb8_contig", 8, 3, PLANARCONFIG_CONTIG},
    {"rgb16_separate", 16, 3, PLANARCONFIG_SEPARATE},
    {"bilevel", 1, 1, PLANARCONFIG_CONTIG},
    {"float64", 64, 1, PLANARCONFIG_CONTIG},
};

TiffImage imageOf(const Shape& shape) {
  TiffImage image;
  image.width = 64;
  image.height = 48;
  image.rowsPerStrip = 5;
  image.bitsPerSample = shape.bits;
  image.samplesPerPixel = shape.samplesPerPixel;
  image.planarConfig = shape.planarConfig;
  if (shape.bits == 64) image.sampleFormat = SAMPLEFORMAT_IEEEFP;
  fillPattern(image);
  return image;
}

TEST(MemoryLimit, ImageLargerThanTheLimitEndsTheCallCleanly) {
  TempDir dir;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const TiffImage image = imageOf(shape);
    const std::string path = dir.file(std::string(shape.name) + ".tif");
    writeTiff(path, image);
    for (bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "whole image" : "region");
      ReadRequest request = requestFor(path);
      if (!whole) request.rows = kRowsFromOne;
      HostCallOptions options = quietOptions();
      options.memoryLimit = 1024;  // far less than any of these images
      Resources before;
      HostCallResult result = readTiff(request, options);
      ASSERT_FALSE(result.ok);
      EXPECT_EQ(result.error.id, "host:outOfMemory");
      EXPECT_TRUE(before.unchanged());

      // With room enough the same request succeeds.
      options.memoryLimit = 1 << 20;
      EXPECT_TRUE(succeeded(readTiff(request, options)));
    }
  }
}

TEST(ScratchAllocation, RefusedBufferRaisesTheReadersMemoryError) {
  TempDir dir;
  struct Case {
    Shape shape;
    const char* id;
    size_t stripBytes;  // rows per strip × row bytes
  };
  const Case cases[] = {
      {kShapes[0], "ZELVAN:ovlen:strippedContig:memoryAllocation", 5 * 64},
      {kShapes[1], "ZELVAN:ovlen:strippedContig:memoryAllocation", 5 * 64 * 3},
      {kShapes[2], "ZELVAN:ovlen:strippedSeparate:memoryAllocation", 5 * 64 * 2},
      {kShapes[3], "ZELVAN:ovlen:strippedContig:memoryAllocation", 5 * 8},
      {kShapes[4], "ZELVAN:ovlen:strippedContig:memoryAllocation", 5 * 64 * 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.name);
    const std::string path = dir.file(std::string(c.shape.name) + ".tif");
    writeTiff(path, imageOf(c.shape));
    // The whole image too: when the bulk reader cannot have its buffer it
    // leaves the image to the strip reader, which reports the failure.
    for (bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "whole image" : "region");
      ReadRequest request = requestFor(path);
      if (!whole) request.rows = kRowsFromOne;
      Resources before;
      HostCallResult result;
      {
        ScratchAllocationFailure refuse;
        result = readTiff(request);
      }
      EXPECT_TRUE(failedWith(
          result, c.id,
          "Could not allocate " + std::to_string(c.stripBytes) + " bytes for the buffer."));
      EXPECT_EQ(scratchStats().lastSize, c.stripBytes);
      EXPECT_TRUE(before.unchanged());
    }
  }
}

TEST(ScratchAllocation, IsReleasedAfterEveryRead) {
  TempDir dir;
  const std::string path = dir.file("rgb.tif");
  writeTiff(path, imageOf(kShapes[1]));
  resetScratchStats();
  for (bool whole : {true, false}) {
    ReadRequest request = requestFor(path);
    if (!whole) request.rows = kRowsFromOne;
    EXPECT_TRUE(succeeded(readTiff(request)));
  }
  EXPECT_GT(scratchStats().allocations, 0u);
  EXPECT_EQ(scratchStats().live, 0u);
}

// Files that declare 70000 × 70000 pixels (and more) but hold a few bytes:
// the request must fail cleanly, not allocate gigabytes or crash.
TEST(HostileSizes, HugeDeclaredImagesFailCleanlyUnderALimit) {
  TempDir dir;
  const std::vector<uint8_t> tiny(64, 0x3C);
  struct Case {
    const char* name;
    RawIfd ifd;
  };
  const Case cases[] = {
      {"one_strip", basicIfd(70000, 70000, 8, tiny)},
      {"one_row_strips", basicIfd(70000, 70000, 8, tiny).set(longEntry(278, {1}))},
      {"rgb16", basicIfd(70000, 70000, 16, tiny, 3)},
      {"separate_planes", basicIfd(70000, 70000, 8, tiny, 3).set(shortEntry(284, {2}))},
      {"bilevel", basicIfd(70000, 70000, 1, tiny)},
      {"float64", basicIfd(70000, 70000, 64, tiny).set(shortEntry(339, {3}))},
      {"wide_and_flat", basicIfd(0x7FFFFFFF, 3, 8, tiny)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeRawTiff(path, {c.ifd});
    const RegionAxis regions[][2] = {
        {{0, 1, INFINITY}, {0, 1, INFINITY}},
        {{1, 2, INFINITY}, {0, 3, INFINITY}},
    };
    for (const auto& region : regions) {
      ReadRequest request = requestFor(path);
      request.rows = region[0];
      request.cols = region[1];
      HostCallOptions options = quietOptions();
      options.memoryLimit = 64 << 20;
      Resources before;
      HostCallResult result = readTiff(request, options);
      ASSERT_FALSE(result.ok);
      EXPECT_TRUE(isMemoryError(result.error.id))
          << result.error.id << ": " << result.error.message;
      EXPECT_TRUE(before.unchanged());
    }
  }
}

// Only the part asked for is allocated: a few pixels of the same kind of
// file read fine under the limit (as zeros, since the strips are missing and
// the request asks for zeros in their place).
TEST(HostileSizes, SmallRegionOfAHugeImageIsRead) {
  TempDir dir;
  const std::string path = dir.file("huge.tif");
  writeRawTiff(
      path, {basicIfd(70000, 70000, 8, std::vector<uint8_t>(64, 0x3C)).set(longEntry(278, {1}))});
  for (double row : {0.0, 60000.0}) {
    ReadRequest request = requestFor(path);
    request.rows = RegionAxis{row, 1, row};
    request.cols = RegionAxis{3, 1, 5};
    request.damaged = "zero";
    HostCallOptions options = quietOptions();
    options.memoryLimit = 64 << 20;
    Resources before;
    HostCallResult result = readTiff(request, options);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(hostImageOf(result.results[0].get()).bytes, (std::vector<uint8_t>{0, 0, 0}));
    result.results.clear();
    EXPECT_TRUE(before.unchanged());
  }
}

// A host that runs without a memory limit may guard the call instead: its
// guard sees the size of every array and block before it is had, and a
// refusal ends the call with the guard's error before anything is
// allocated. (A refused scratch buffer is the reader's memory error, as
// ever: the Python tests show it, this binary has its own scratch seam.)
TEST(AllocationGuard, RefusesBeforeAnythingIsAllocated) {
  TempDir dir;
  const std::vector<uint8_t> tiny(64, 0x3C);
  const std::string rowStrips = dir.file("row_strips.tif");
  writeRawTiff(rowStrips, {basicIfd(70000, 70000, 8, tiny).set(longEntry(278, {1}))});
  struct Case {
    const char* name;
    std::string path;
    RegionAxis rows;
    RegionAxis cols;
    const char* id;  // null: the read succeeds
  };
  const Case cases[] = {
      {"whole image", rowStrips, {0, 1, INFINITY}, {0, 1, INFINITY}, "test:refused"},
      {"a few pixels", rowStrips, {0, 1, 2}, {0, 1, 9}, nullptr},
  };
  constexpr size_t kLargestAllowed = size_t(1) << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request = requestFor(c.path);
    request.rows = c.rows;
    request.cols = c.cols;
    request.damaged = "zero";  // the file holds 64 bytes of its strips
    HostCallOptions options = quietOptions();
    size_t largestAsked = 0;
    options.allocationGuard = [&](size_t bytes) -> std::optional<HostMessage> {
      largestAsked = std::max(largestAsked, bytes);
      if (bytes <= kLargestAllowed) return std::nullopt;
      return HostMessage{"test:refused", std::to_string(bytes) + " bytes refused"};
    };
    Resources before;
    HostCallResult result = readTiff(request, options);
    if (!c.id) {
      EXPECT_TRUE(succeeded(result));
    } else {
      ASSERT_FALSE(result.ok);
      EXPECT_EQ(result.error.id, c.id) << result.error.message;
      EXPECT_NE(result.error.message.find(std::to_string(largestAsked)), std::string::npos)
          << result.error.message;
    }
    EXPECT_LE(hostStats().peakCallBytes, kLargestAllowed * 4);
    result.results.clear();
    EXPECT_TRUE(before.unchanged());
  }
}

// The host's own memory errors say how many bytes were asked.
TEST(HostOutOfMemory, SaysTheBytesAsked) {
  struct Case {
    const char* name;
    vopEntryPoint entry;
    const char* text;
  };
  const Case cases[] = {
      {"over the limit", [](int, zuArray**, int, const zuArray**) { zuMalloc(5000); },
       "Out of memory: the request needs 5000 more bytes, 0 of the limit of 4096 bytes are in "
       "use."},
      {"calloc past any size",
       [](int, zuArray**, int, const zuArray**) { zuCalloc(SIZE_MAX / 2, 3); },
       "Out of memory: a block of call memory of 9223372036854775807 × 3 bytes cannot be had."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCallOptions options = quietOptions();
    options.memoryLimit = 4096;
    EXPECT_TRUE(failedWith(hostCall(c.entry, {}, options), "host:outOfMemory", c.text));
  }
}

}  // namespace
