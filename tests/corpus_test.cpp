// Every stripped directory of the shared corpus of real-world files reads
// without a crash, with the class and dimensions its tags imply, or fails
// with the module's error for what it cannot read. Tiled and YCbCr/JPEG
// directories are left to the tests of their readers.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>

#include "tests/support/corpus_manifest.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"

namespace {

bool isStrippedSampleImage(const ManifestRow& row) {
  return row.tiled != "1" && !isRgbaRow(row);
}

std::vector<ManifestRow> strippedRows() {
  std::vector<ManifestRow> rows;
  for (const ManifestRow& row : manifestRows()) {
    if (isStrippedSampleImage(row)) rows.push_back(row);
  }
  return rows;
}

class Corpus : public ::testing::TestWithParam<ManifestRow> {};

TEST_P(Corpus, ReadsWithTheClassAndSizeOfItsTags) {
  const ManifestRow& row = GetParam();
  ReadRequest request;
  if (!requestOfRow(row, request)) GTEST_SKIP() << "a SubIFD reached only through another SubIFD";
  HostCallResult result;
  if (!readsAsItsRowSays(row, request, result)) return;
  const zuArray* image = result.results[0].get();
  // A region read has the class of the tags; a whole read the class the
  // description reports for it (the stored bits of several 8- or 16-bit
  // samples, read in bulk).
  HostCallResult described = describeTiff(request);
  ASSERT_TRUE(succeeded(described));
  const zuArray* description = described.results[0].get();
  const auto bits = static_cast<uint16_t>(codeOf(row.bits));
  const auto format = static_cast<uint16_t>(codeOf(row.sampleFormat));
  EXPECT_EQ(textField(description, "class"), zuClassName(expectedClass(bits, format)));
  EXPECT_EQ(zuClassName(zuGetClassID(image)), textField(description, "wholeImageClass"));
  EXPECT_EQ(image->dims, dimsOf(row, std::stoul(row.spp)));
  const double photo = zuGetScalar(zuGetField_730(result.results[2].get(), 0, "Photo"));
  if (codeOf(row.photometric) < 0) {
    EXPECT_TRUE(std::isnan(photo));
  } else {
    EXPECT_EQ(photo, codeOf(row.photometric));
  }
}

std::string rowName(const ::testing::TestParamInfo<ManifestRow>& info) {
  return rowTestName(info.param, info.index);
}

INSTANTIATE_TEST_SUITE_P(Stripped, Corpus, ::testing::ValuesIn(strippedRows()), rowName);

// Files that hold the same pixels in different byte orders, fill orders,
// layouts and compressions (and, for the MinIsWhite ones, inverted) read to
// the same array, whole and in part.
class CorpusGroup : public ::testing::TestWithParam<SamePixels> {};

TEST_P(CorpusGroup, SamePixelsReadTheSame) {
  const SamePixels& group = GetParam();
  const RegionAxis regions[][2] = {
      {{0, 1, INFINITY}, {0, 1, INFINITY}},
      {{3, 7, INFINITY}, {1, 5, INFINITY}},
  };
  for (const auto& region : regions) {
    expectReadAlike(group, region[0], region[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusGroup,
    ::testing::Values(
        SamePixels{
            "gray16",
            {"pillow/16bit.cropped.tif", "pillow/16bit.MM.cropped.tif", "pillow/16bit.deflate.tif",
             "pillow/16bit.MM.deflate.tif", "pillow/16bit.r.tif"}},
        SamePixels{"rgb8_layouts",
                   {"pillow/tiff_strip_raw.tif", "pillow/tiff_strip_planar_raw.tif",
                    "pillow/tiff_strip_planar_lzw.tiff", "pillow/tiff_adobe_deflate.tif",
                    "pillow/tiff_strip_planar_raw_with_overviews.tif"}},
        SamePixels{"rgb8_codecs",
                   {"pillow/hopper.tif", "pillow/hopper_bigtiff.tif", "pillow/hopper_lzw.tif",
                    "pillow/hopper_lzma.tif"}},
        SamePixels{"gray2",
                   {"pillow/hopper2.tif", "pillow/hopper2R.tif", "pillow/hopper2I.tif",
                    "pillow/hopper2IR.tif"}},
        SamePixels{"gray4",
                   {"pillow/hopper4.tif", "pillow/hopper4R.tif", "pillow/hopper4I.tif",
                    "pillow/hopper4IR.tif"}},
        SamePixels{"rgba16",
                   {"pillow/tiff_16bit_RGBa.tiff", "pillow/tiff_strip_planar_16bit_RGBa.tiff"}},
        SamePixels{"fax", {"libtiff/testfax4.tiff", "libtiff/o-testfax4.tiff"}},
        SamePixels{"deflate_extra_data",
                   {"libtiff/deflate-last-strip-extra-data.tiff",
                    "libtiff/o-deflate-last-strip-extra-data.tiff"}}),
    [](const ::testing::TestParamInfo<SamePixels>& info) { return std::string(info.param.name); });

}  // namespace
