// The whole-image bulk readers give, element for element, what the general
// readers give for the same image (but for the two documented differences
// of the multi-sample stripped ones), over depths, sample formats, samples
// per pixel, photometric interpretations and layouts; where they decline,
// they leave no array behind and the general reader's result is returned.
#include "fastpaths/fast_paths.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>

#include "plan/make_read_plan.h"
#include "plan/read_dispatch.h"
#include "plan/read_route.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/in_call.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiles.h"
#include "tests/support/scratch_seam.h"
#include "tests/support/temp_dir.h"

namespace {

// The general reader of the image's layout alone, without the bulk attempt.
HostCallResult generalRead(const std::string& path, DamagedBlocks damaged = DamagedBlocks::fail) {
  return runInCall([&](zuArray** slots) {
    OpenedImage image(path);
    const ImageInfo& info = *image.info;
    const ReadPlan general =
        fallbackPlanOf(info, planOf(info, wholeRegion(info), ResultOrder::columnMajor, damaged));
    slots[0] = readPlanned(image.tif(), info, general, NoWorkerHandles());
  });
}

// The bulk reader the whole image is routed to, called directly; slot 0
// stays empty when the route names none or the reader declines. A decline
// that left an array alive fails the test.
HostCallResult bulkRead(const std::string& path) {
  return runInCall([&](zuArray** slots) {
    OpenedImage image(path);
    const ImageInfo& info = *image.info;
    const size_t arraysBefore = hostStats().liveArrays;
    const size_t scratchBefore = scratchStats().live;
    zuArray* result = nullptr;
    const ReadPlan plan = planOf(info, wholeRegion(info));
    switch (plan.route) {
      case ReadRoute::wholeTiledContig:
        result = readWholeTiledContig(image.tif(), info, plan);
        break;
      case ReadRoute::wholeStrippedSingle:
        result = readWholeStrippedSingle(image.tif(), info, plan);
        break;
      case ReadRoute::wholeStrippedMulti:
        result = readWholeStrippedMulti(image.tif(), info, plan);
        break;
      default:
        break;
    }
    EXPECT_EQ(hostStats().liveArrays, arraysBefore + (result ? 1 : 0))
        << "a declining bulk reader left its array";
    EXPECT_EQ(scratchStats().live, scratchBefore) << "a scratch buffer was not released";
    slots[0] = result;
  });
}

// Whether the whole image is routed to a bulk reader.
bool routedToBulk(const std::string& path) {
  bool routed = false;
  runInCall([&](zuArray**) {
    OpenedImage image(path);
    routed = isFastPath(routeRequest(*image.info, wholeRegion(*image.info)));
  });
  return routed;
}

bool isTiled(const TiffImage& image) {
  return image.tileWidth != 0;
}

// The general reader's result as the multi-sample stripped bulk readers
// give it: every sample format but unsigned integers signed, and 8-bit
// MinIsWhite samples as read instead of inverted.
HostImage asMultiSampleBulk(HostImage general, const TiffImage& image) {
  if (isTiled(image) || image.samplesPerPixel == 1) return general;
  if (image.sampleFormat.value_or(SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT) {
    general.classId = image.bitsPerSample == 8 ? zuClassInt8 : zuClassInt16;
  }
  if (image.photometric == uint16_t(PHOTOMETRIC_MINISWHITE) && image.bitsPerSample == 8) {
    for (uint8_t& b : general.bytes) b = static_cast<uint8_t>(255 - b);
  }
  return general;
}

struct DepthFormat {
  uint16_t bits;
  std::optional<uint16_t> format;
};

const DepthFormat kDepths[] = {
    {1, std::nullopt},         {2, std::nullopt},         {4, std::nullopt},
    {4, SAMPLEFORMAT_INT},     {7, std::nullopt},         {8, std::nullopt},
    {8, SAMPLEFORMAT_INT},     {8, SAMPLEFORMAT_IEEEFP},  {8, SAMPLEFORMAT_VOID},
    {12, std::nullopt},        {12, SAMPLEFORMAT_INT},    {16, std::nullopt},
    {16, SAMPLEFORMAT_INT},    {16, SAMPLEFORMAT_IEEEFP}, {17, std::nullopt},
    {24, SAMPLEFORMAT_INT},    {32, std::nullopt},        {32, SAMPLEFORMAT_INT},
    {32, SAMPLEFORMAT_IEEEFP}, {64, std::nullopt},        {64, SAMPLEFORMAT_IEEEFP},
};

struct Layout {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint16_t planarConfig;
  uint32_t rowsPerStrip;  // stripped layouts; 0: one strip
  uint32_t tileWidth;     // nonzero: tiled
  uint32_t tileLength;
  bool raw;  // tile sizes libtiff does not write
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.name;
}

const Layout kLayouts[] = {
    {"strips_of_1_row", 37, 21, PLANARCONFIG_CONTIG, 1, 0, 0, false},
    {"strips_of_7_rows", 37, 21, PLANARCONFIG_CONTIG, 7, 0, 0, false},
    {"one_strip", 37, 21, PLANARCONFIG_CONTIG, 0, 0, 0, false},
    {"separate_strips_of_1_row", 37, 21, PLANARCONFIG_SEPARATE, 1, 0, 0, false},
    {"separate_strips_of_7_rows", 37, 21, PLANARCONFIG_SEPARATE, 7, 0, 0, false},
    {"separate_one_strip", 37, 21, PLANARCONFIG_SEPARATE, 0, 0, 0, false},
    {"tiles_16_no_margin", 48, 32, PLANARCONFIG_CONTIG, 0, 16, 16, false},
    {"tiles_32_margin", 37, 21, PLANARCONFIG_CONTIG, 0, 32, 32, false},
    {"tiles_32_margin_below", 64, 40, PLANARCONFIG_CONTIG, 0, 32, 32, false},
    {"tiles_of_width_1", 7, 20, PLANARCONFIG_CONTIG, 0, 1, 16, true},
    {"tiles_of_length_1", 20, 7, PLANARCONFIG_CONTIG, 0, 16, 1, true},
    {"one_tile_larger_than_the_image", 10, 6, PLANARCONFIG_CONTIG, 0, 16, 16, false},
    {"separate_tiles_16", 37, 21, PLANARCONFIG_SEPARATE, 0, 16, 16, false},
};

class BulkReaders : public ::testing::TestWithParam<Layout> {};

TEST_P(BulkReaders, GiveWhatTheGeneralReadersGive) {
  const Layout& layout = GetParam();
  TempDir dir;
  const std::string path = dir.file("image.tif");
  size_t handled = 0;
  size_t declined = 0;
  for (const DepthFormat& depth : kDepths) {
    for (uint16_t spp = 1; spp <= 5; ++spp) {
      std::vector<std::optional<uint16_t>> photometrics = {
          uint16_t(PHOTOMETRIC_MINISWHITE), uint16_t(PHOTOMETRIC_MINISBLACK), std::nullopt};
      if (spp >= 3) photometrics.push_back(uint16_t(PHOTOMETRIC_RGB));
      for (const auto& photometric : photometrics) {
        TiffImage image;
        image.width = layout.width;
        image.height = layout.height;
        image.bitsPerSample = depth.bits;
        image.sampleFormat = depth.format;
        image.samplesPerPixel = spp;
        image.planarConfig = layout.planarConfig;
        image.photometric = photometric;
        image.rowsPerStrip = layout.rowsPerStrip;
        image.tileWidth = layout.tileWidth;
        image.tileLength = layout.tileLength;
        fillPattern(image, depth.bits * 16 + spp);
        SCOPED_TRACE(std::to_string(depth.bits) + " bits, format " +
                     std::to_string(depth.format.value_or(0)) + ", " + std::to_string(spp) +
                     " samples, photometric " + std::to_string(photometric.value_or(65535)));
        if (layout.raw) {
          writeRawTiff(path, {rawTiledIfd(image)});
        } else {
          writeTiff(path, image);
        }

        HostCallResult general = generalRead(path);
        ASSERT_TRUE(succeeded(general));
        const HostImage reference = hostImageOf(general.results[0].get());
        ASSERT_TRUE(sameImage(reference, expectedImage(image, ReadKind::region)));

        const bool separateTiles = isTiled(image) && layout.planarConfig == PLANARCONFIG_SEPARATE;
        HostImage expected = reference;
        if (!separateTiles) {
          HostCallResult bulk = bulkRead(path);
          ASSERT_TRUE(succeeded(bulk));
          const zuArray* taken = bulk.results[0].get();
          EXPECT_EQ(taken != nullptr, routedToBulk(path)) << "a routed bulk reader declined";
          if (taken) {
            expected = asMultiSampleBulk(reference, image);
            EXPECT_TRUE(sameImage(hostImageOf(taken), expected)) << "the bulk reader";
            ++handled;
          } else {
            ++declined;
          }
        }
        HostCallResult request = readTiff(requestFor(path));
        ASSERT_TRUE(succeeded(request));
        EXPECT_TRUE(sameImage(hostImageOf(request.results[0].get()), expected)) << "the request";
      }
    }
  }
  // Every layout but separate tiles meets both outcomes.
  if (layout.planarConfig == PLANARCONFIG_CONTIG || !layout.tileWidth) {
    EXPECT_GT(handled, 0u);
    EXPECT_GT(declined, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BulkReaders, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

// Without its scratch memory a bulk reader does not go on: it declines and
// destroys the array it had made, so the general reader can report the
// failure under its own identifier.
TEST(BulkReaders, WithoutScratchMemoryTheyDeclineAndLeaveNothing) {
  TempDir dir;
  struct Case {
    const char* name;
    uint16_t bits;
    std::optional<uint16_t> format;
    uint16_t samplesPerPixel;
    uint16_t planarConfig;
    uint32_t tileSize;
  };
  const Case cases[] = {
      {"single_8", 8, std::nullopt, 1, PLANARCONFIG_CONTIG, 0},
      {"single_4", 4, std::nullopt, 1, PLANARCONFIG_CONTIG, 0},
      {"triple_8", 8, std::nullopt, 3, PLANARCONFIG_CONTIG, 0},
      {"multi_16_separate", 16, std::nullopt, 4, PLANARCONFIG_SEPARATE, 0},
      {"tiled_8", 8, std::nullopt, 3, PLANARCONFIG_CONTIG, 16},
      {"tiled_float", 32, SAMPLEFORMAT_IEEEFP, 1, PLANARCONFIG_CONTIG, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffImage image;
    image.width = 37;
    image.height = 21;
    image.bitsPerSample = c.bits;
    image.sampleFormat = c.format;
    image.samplesPerPixel = c.samplesPerPixel;
    image.planarConfig = c.planarConfig;
    image.tileWidth = image.tileLength = c.tileSize;
    fillPattern(image);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeTiff(path, image);
    ASSERT_NE(bulkRead(path).results[0], nullptr) << "the bulk reader does not take the image";
    HostCallResult bulk;
    {
      ScratchAllocationFailure refuse;
      bulk = bulkRead(path);
    }
    ASSERT_TRUE(succeeded(bulk));
    EXPECT_EQ(bulk.results[0], nullptr);
  }
}

// JPEG-compressed tiles are colour-converted by the RGBA reader; offered
// one all the same, the tiled bulk reader declines it.
TEST(BulkReaders, TiledBulkReaderDeclinesJpegTiles) {
  const std::string path =
      std::string(OVLEN_CORPUS_DIR) + "/pillow/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif";
  HostCallResult bulk = bulkRead(path);
  ASSERT_TRUE(succeeded(bulk));
  EXPECT_EQ(bulk.results[0], nullptr);
}

// A scanline that fails to decode half way down makes the bulk reader give
// up (after it has placed the rows before it) and leave nothing behind; the
// request then returns exactly what the general reader makes of the file.
TEST(BulkReaders, FailedScanlineLeavesTheImageToTheGeneralReader) {
  TempDir dir;
  struct Case {
    uint16_t bits;
    uint16_t samplesPerPixel;
    uint16_t planarConfig;
  };
  const Case cases[] = {
      {8, 1, PLANARCONFIG_CONTIG},    {16, 1, PLANARCONFIG_CONTIG},   {4, 1, PLANARCONFIG_CONTIG},
      {8, 3, PLANARCONFIG_CONTIG},    {16, 3, PLANARCONFIG_SEPARATE}, {8, 4, PLANARCONFIG_CONTIG},
      {16, 2, PLANARCONFIG_SEPARATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.samplesPerPixel) +
                 " samples, planar " + std::to_string(c.planarConfig));
    TiffImage image;
    image.width = 40;
    image.height = 24;
    image.rowsPerStrip = 4;
    image.bitsPerSample = c.bits;
    image.samplesPerPixel = c.samplesPerPixel;
    image.planarConfig = c.planarConfig;
    image.compression = COMPRESSION_LZW;
    fillPattern(image, 21);
    const std::string path = dir.file("corrupt.tif");
    writeTiff(path, image);
    // Rows 12 to 15; for separate planes, of the last plane.
    const uint32_t perPlane = 6;
    const uint32_t planes = c.planarConfig == PLANARCONFIG_SEPARATE ? c.samplesPerPixel : 1;
    corruptStrip(path, (planes - 1) * perPlane + 3);

    HostCallResult bulk = bulkRead(path);
    ASSERT_TRUE(succeeded(bulk));
    EXPECT_EQ(bulk.results[0], nullptr);

    EXPECT_FALSE(generalRead(path).ok);  // the damaged strip fails the read
    HostCallResult general = generalRead(path, DamagedBlocks::zero);
    ASSERT_TRUE(succeeded(general));
    const HostImage reference = hostImageOf(general.results[0].get());
    ReadRequest zeros = requestFor(path);
    zeros.damaged = "zero";
    HostCallResult request = readTiff(zeros);
    ASSERT_TRUE(succeeded(request));
    EXPECT_TRUE(sameImage(hostImageOf(request.results[0].get()), reference));
    // Only rows 12 to 15 are spoilt.
    EXPECT_FALSE(sameImage(reference, expectedImage(image)));
    const IndexRange cols{0, 1, image.width - 1};
    for (IndexRange rows : {IndexRange{0, 1, 11}, IndexRange{16, 1, 23}}) {
      EXPECT_TRUE(
          sameImage(sliceOf(reference, rows, cols), sliceOf(expectedImage(image), rows, cols)));
    }
  }
}

}  // namespace
