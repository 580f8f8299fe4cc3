// Every tiled, YCbCr or JPEG-compressed directory of the shared corpus of
// real-world files reads without a crash, with the class and size its tags
// imply, or fails with a clean error; the colour-converted ones read as
// libtiff's own RGBA decoding, and the tiled ones give regions equal to the
// slices of their whole image. Files holding the same pixels in strips and in
// tiles read the same.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>

#include "tests/support/corpus_manifest.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/rgba_reference.h"

namespace {

std::vector<ManifestRow> tiledOrRgbaRows() {
  std::vector<ManifestRow> rows;
  for (const ManifestRow& row : manifestRows()) {
    if (row.tiled == "1" || isRgbaRow(row)) rows.push_back(row);
  }
  return rows;
}

const RegionAxis kRowsPart{3, 7, INFINITY};
const RegionAxis kColsPart{1, 5, INFINITY};

IndexRange partOf(const RegionAxis& axis, size_t extent) {
  return IndexRange{static_cast<uint32_t>(axis.start), static_cast<uint32_t>(axis.incr),
                    static_cast<uint32_t>(extent - 1)};
}

class CorpusTilesAndRgba : public ::testing::TestWithParam<ManifestRow> {};

TEST_P(CorpusTilesAndRgba, ReadsWithTheClassAndSizeOfItsTags) {
  const ManifestRow& row = GetParam();
  ReadRequest request;
  if (!requestOfRow(row, request)) GTEST_SKIP() << "a SubIFD reached only through another SubIFD";
  HostCallResult result;
  if (!readsAsItsRowSays(row, request, result)) return;
  HostCallOptions options = quietOptions();
  options.memoryLimit = size_t(1) << 30;  // some fault inputs declare absurd sizes
  const HostImage whole = hostImageOf(result.results[0].get());
  const bool rgba = isRgbaRow(row);
  const size_t spp = std::stoul(row.spp);
  const size_t planes = rgba ? std::min<size_t>(spp, 4) : spp;
  EXPECT_EQ(whole.classId, rgba ? zuClassUint8
                                : expectedClass(static_cast<uint16_t>(codeOf(row.bits)),
                                                static_cast<uint16_t>(codeOf(row.sampleFormat))));
  EXPECT_EQ(whole.dims, dimsOf(row, planes));
  if (row.isFaultInput()) return;  // read cleanly; what its pixels hold is the file's business

  request.rows = kRowsPart;
  request.cols = kColsPart;
  HostCallResult part = readTiff(request, options);
  ASSERT_TRUE(succeeded(part));
  const HostImage region = hostImageOf(part.results[0].get());
  EXPECT_TRUE(sameImage(
      region, sliceOf(whole, partOf(kRowsPart, whole.dims[0]), partOf(kColsPart, whole.dims[1]))));
  if (rgba) {
    request.rows.reset();
    request.cols.reset();
    const HostImage reference = libtiffRgba(request, planes);
    ASSERT_FALSE(reference.dims.empty()) << "libtiff cannot decode the directory as RGBA";
    EXPECT_TRUE(sameImage(whole, reference));
  }
}

INSTANTIATE_TEST_SUITE_P(TiledOrRgba, CorpusTilesAndRgba, ::testing::ValuesIn(tiledOrRgbaRows()),
                         [](const ::testing::TestParamInfo<ManifestRow>& info) {
                           return rowTestName(info.param, info.index);
                         });

class CorpusTileGroup : public ::testing::TestWithParam<SamePixels> {};

TEST_P(CorpusTileGroup, StripsAndTilesReadTheSame) {
  const SamePixels& group = GetParam();
  struct Part {
    const char* name;
    std::optional<RegionAxis> rows;
    std::optional<RegionAxis> cols;
  };
  const Part parts[] = {
      {"whole image", std::nullopt, std::nullopt},
      {"whole image by region", RegionAxis{0, 1, INFINITY}, RegionAxis{0, 1, INFINITY}},
      {"strided region", kRowsPart, kColsPart},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    expectReadAlike(group, part.rows, part.cols);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusTileGroup,
    ::testing::Values(
        SamePixels{"rgb8",
                   {"pillow/tiff_strip_raw.tif", "pillow/tiff_tiled_raw.tif",
                    "pillow/tiff_tiled_planar_raw.tif", "pillow/tiff_tiled_planar_lzw.tiff"}},
        SamePixels{"rgb16",
                   {"pillow/tiff_strip_planar_16bit_RGB.tiff", "pillow/tiff_16bit_RGB.tiff",
                    "pillow/tiff_tiled_planar_16bit_RGB.tiff"}},
        SamePixels{"rgba16",
                   {"pillow/tiff_strip_planar_16bit_RGBa.tiff",
                    "pillow/tiff_tiled_planar_16bit_RGBa.tiff"}}),
    [](const ::testing::TestParamInfo<SamePixels>& info) { return std::string(info.param.name); });

}  // namespace
