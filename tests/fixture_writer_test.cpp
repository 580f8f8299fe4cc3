// The fixture writer itself, checked through libtiff's own RGBA decoding:
// stripped and tiled files (partial edge tiles, both planar configurations)
// hold the pixels the test gave it.
#include "tests/support/fixture_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/support/temp_dir.h"

namespace {

// The image as libtiff's RGBA interface decodes it, top row first.
std::vector<uint32_t> rgbaOf(const std::string& path) {
  std::vector<uint32_t> raster;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // An unopenable file gives an empty raster, which cannot equal the non-empty expected pixels, so
  // the caller's comparison reports the failure.
  if (!tif) return raster;
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  raster.resize(size_t(width) * height);
  // The orientation is requested because libtiff's plain RGBA call puts the bottom row first. The
  // final 0 lets decoding go on after a read error, so damaged data can also show up as differing
  // pixels.
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    raster.clear();
  }
  TIFFClose(tif);
  return raster;
}

TEST(FixtureWriter, StripsAndTilesHoldTheGivenPixels) {
  TiffImage image;
  image.width = 37;
  image.height = 21;
  image.samplesPerPixel = 3;
  image.photometric = PHOTOMETRIC_RGB;
  fillPattern(image, 11);
  std::vector<uint32_t> expected;
  for (uint32_t r = 0; r < image.height; ++r) {
    for (uint32_t c = 0; c < image.width; ++c) {
      // libtiff packs red into the lowest byte and alpha into the highest: samples 1, 2, 3 become
      // 0xFF030201. Alpha is opaque as the image has no fourth sample.
      expected.push_back(uint32_t(image.sample(r, c, 0)) | uint32_t(image.sample(r, c, 1)) << 8 |
                         uint32_t(image.sample(r, c, 2)) << 16 | 0xFF000000u);
    }
  }
  TempDir dir;
  struct Layout {
    const char* name;
    uint32_t rowsPerStrip;
    uint32_t tileWidth;
    uint32_t tileLength;
    uint16_t planarConfig;
    uint16_t compression;
  };
  // No layout divides 37 × 21 evenly: strips of 4 rows leave 1 row for the sixth strip, and 16 ×
  // 16 tiles make a 3 × 2 grid whose last column and row each cover 5 pixels.
  const Layout layouts[] = {
      {"strips", 4, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_NONE},
      {"strips_separate_lzw", 5, 0, 0, PLANARCONFIG_SEPARATE, COMPRESSION_LZW},
      {"tiles", 0, 16, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE},
      {"tiles_separate_deflate", 0, 32, 16, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    image.rowsPerStrip = layout.rowsPerStrip;
    image.tileWidth = layout.tileWidth;
    image.tileLength = layout.tileLength;
    image.planarConfig = layout.planarConfig;
    image.compression = layout.compression;
    const std::string path = dir.file(std::string(layout.name) + ".tif");
    writeTiff(path, image);
    EXPECT_EQ(rgbaOf(path), expected);
  }
}

TEST(FixtureWriter, SubIfdsFollowTheirDirectory) {
  TiffImage main;
  main.width = 4;
  fillPattern(main);
  TiffImage sub = main;
  sub.width = 2;
  fillPattern(sub);
  TiffImage second = main;
  second.width = 6;
  fillPattern(second);
  // Set only after both copies of main were taken, so neither carries SubIFDs of its own.
  main.subImages = {sub, sub};
  TempDir dir;
  const std::string path = dir.file("subifd.tif");
  writeTiff(path, {main, second});
  // The two SubIFDs stay out of the main chain, which holds just main and second.
  EXPECT_EQ(directoryOffsets(path).size(), 2u);
  const std::vector<uint64_t> subs = subIfdOffsets(path, 0);
  ASSERT_EQ(subs.size(), 2u);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  for (uint64_t offset : subs) {
    ASSERT_EQ(TIFFSetSubDirectory(tif, offset), 1);
    uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    // Width 2 identifies sub, as main is 4 wide and second 6.
    EXPECT_EQ(width, 2u);
  }
  TIFFClose(tif);
}

}  // namespace
