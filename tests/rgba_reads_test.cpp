// YCbCr and JPEG-compressed images read as libtiff's own RGBA decoding of
// the whole image, cut to the region: stripped and tiled, ragged edges, one
// to five samples; only the strips and tiles under the region are decoded,
// each once; a refused raster ends the call with the reader's memory error;
// other depths than 8 bits are refused.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/raw_tiles.h"
#include "tests/support/rgba_reference.h"
#include "tests/support/scratch_seam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tile_read_log.h"

namespace {

constexpr double kInf = INFINITY;

// An 8-bit image that libtiff writes and decodes through its RGBA interface.
struct RgbaImage {
  const char* name;
  uint16_t samplesPerPixel = 3;
  uint16_t photometric = PHOTOMETRIC_YCBCR;
  uint16_t compression = COMPRESSION_JPEG;
  uint16_t hsub = 2;  // YCbCr subsampling
  uint16_t vsub = 2;
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  uint32_t width = 100;
  uint32_t height = 50;
  uint32_t rowsPerStrip = 16;
  uint32_t tileWidth = 0;  // nonzero: tiles instead of strips
  uint32_t tileLength = 0;
};

void PrintTo(const RgbaImage& image, std::ostream* os) {
  *os << image.name;
}

// Bytes that vary smoothly with a little noise, so that JPEG keeps detail
// in every block and the decoded pixels differ from each other.
std::vector<uint8_t> blockBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t noise = seed * 2654435761u;
  for (size_t i = 0; i < n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(i / 3 + (i % 3) * 80 + (noise >> 28));
  }
  return bytes;
}

// Writes the image with libtiff: JPEG YCbCr from RGB input (libtiff does the
// colour conversion), anything else from raw bytes of each strip's or tile's
// decoded size.
void writeRgbaImage(const std::string& path, const RgbaImage& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samplesPerPixel);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, image.planarConfig);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression);
  const uint16_t colours = image.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
  if (image.samplesPerPixel > colours) {
    // Alpha first; the samples after it carry no declared meaning (0).
    std::vector<uint16_t> extra(image.samplesPerPixel - colours, 0);
    extra[0] = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
  }
  if (image.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, image.hsub, image.vsub);
  }
  if (image.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    if (image.photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  }
  bool ok = true;
  if (image.tileWidth) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, image.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, image.tileLength);
    for (uint32_t t = 0; ok && t < TIFFNumberOfTiles(tif); ++t) {
      std::vector<uint8_t> bytes = blockBytes(static_cast<size_t>(TIFFTileSize(tif)), t);
      ok = TIFFWriteEncodedTile(tif, t, bytes.data(), static_cast<tmsize_t>(bytes.size())) >= 0;
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.rowsPerStrip);
    const uint32_t rps = std::min(image.rowsPerStrip, image.height);
    const uint32_t perPlane = (image.height + rps - 1) / rps;
    for (uint32_t s = 0; ok && s < TIFFNumberOfStrips(tif); ++s) {
      const uint32_t rows = std::min(rps, image.height - (s % perPlane) * rps);
      std::vector<uint8_t> bytes = blockBytes(static_cast<size_t>(TIFFVStripSize(tif, rows)), s);
      ok = TIFFWriteEncodedStrip(tif, s, bytes.data(), static_cast<tmsize_t>(bytes.size())) >= 0;
    }
  }
  ok = ok && TIFFWriteDirectory(tif) == 1;
  TIFFClose(tif);
  ASSERT_TRUE(ok) << "libtiff could not write " << image.name;
}

// Regions for 100 × 50 strips of 16 rows and 100 × 100 tiles of 64: rows
// 40 to 48 end in the last strip, which holds 2 rows; columns 63 to 66 cross
// the tile boundary at 64.
const Region kRegions[] = {
    {"whole_by_region", {0, 1, kInf}, {0, 1, kInf}},
    {"into_the_last_strip", {40, 1, 48}, {10, 1, 19}},
    {"strips_skipped", {0, 20, kInf}, {0, 1, kInf}},
    {"strides", {3, 5, kInf}, {1, 3, kInf}},
    {"last_row", {49, 1, 49}, {0, 1, kInf}},
    {"across_tile_columns", {45, 1, kInf}, {63, 1, 66}},
};

class RgbaReads : public ::testing::TestWithParam<RgbaImage> {};

TEST_P(RgbaReads, EqualLibtiffsRgbaImageCutToTheRegion) {
  const RgbaImage& image = GetParam();
  TempDir dir;
  const std::string path = dir.file("rgba.tif");
  writeRgbaImage(path, image);
  const HostImage reference =
      libtiffRgba(requestFor(path), std::min<size_t>(image.samplesPerPixel, 4));
  ASSERT_FALSE(reference.dims.empty()) << "libtiff cannot decode " << path << " as RGBA";

  HostCallResult whole = readTiff(requestFor(path));
  ASSERT_TRUE(succeeded(whole));
  EXPECT_TRUE(sameImage(hostImageOf(whole.results[0].get()), reference));
  for (const Region& region : kRegions) {
    SCOPED_TRACE(region.name);
    ReadRequest request = requestFor(path);
    request.rows = region.rows;
    request.cols = region.cols;
    HostCallResult part = readTiff(request);
    ASSERT_TRUE(succeeded(part));
    EXPECT_TRUE(sameImage(
        hostImageOf(part.results[0].get()),
        sliceOf(reference, clamped(region.rows, image.height), clamped(region.cols, image.width))));
  }
}

RgbaImage tiled(RgbaImage image, const char* name, uint32_t tileWidth = 64,
                uint32_t tileLength = 64) {
  image.name = name;
  image.height = 100;
  image.tileWidth = tileWidth;
  image.tileLength = tileLength;
  return image;
}

const RgbaImage kYcbcr22{"ycbcr_jpeg_2x2"};
const RgbaImage kYcbcr11{"ycbcr_jpeg_1x1", 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 1, 1};
const RgbaImage kYcbcr21{"ycbcr_jpeg_2x1", 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 2, 1};
const RgbaImage kRgbJpeg{"rgb_jpeg", 3, PHOTOMETRIC_RGB};
const RgbaImage kGrayJpeg{"gray_jpeg", 1, PHOTOMETRIC_MINISBLACK};
const RgbaImage kGrayAlphaJpeg{"gray_alpha_jpeg", 2, PHOTOMETRIC_MINISBLACK};
const RgbaImage kRgbaJpeg{"rgba_jpeg", 4, PHOTOMETRIC_RGB};
// libjpeg takes at most four components, so the five samples are planes.
const RgbaImage kFiveJpeg{"five_samples_jpeg",  5, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 2, 2,
                          PLANARCONFIG_SEPARATE};
const RgbaImage kRgbJpegSeparate{"rgb_jpeg_separate",  3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 2, 2,
                                 PLANARCONFIG_SEPARATE};
const RgbaImage kYcbcrRaw{"ycbcr_raw_2x2", 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE};
const RgbaImage kYcbcrDeflate{"ycbcr_deflate_1x1",       3, PHOTOMETRIC_YCBCR,
                              COMPRESSION_ADOBE_DEFLATE, 1, 1};

RgbaImage withStrips(RgbaImage image, const char* name, uint32_t height, uint32_t rowsPerStrip) {
  image.name = name;
  image.height = height;
  image.rowsPerStrip = rowsPerStrip;
  return image;
}

INSTANTIATE_TEST_SUITE_P(
    Images, RgbaReads,
    ::testing::Values(kYcbcr22, kYcbcr11, kYcbcr21, kRgbJpeg, kGrayJpeg, kGrayAlphaJpeg, kRgbaJpeg,
                      kFiveJpeg, kRgbJpegSeparate, kYcbcrRaw, kYcbcrDeflate,
                      // Every strip full; and one strip for the whole image.
                      withStrips(kYcbcr22, "height_multiple_of_strip", 64, 16),
                      withStrips(kYcbcr22, "one_strip", 50, 0xFFFFFFFFu),
                      tiled(kYcbcr22, "tiled_ycbcr_jpeg_2x2"),
                      tiled(kYcbcr11, "tiled_ycbcr_jpeg_1x1"), tiled(kRgbJpeg, "tiled_rgb_jpeg"),
                      tiled(kGrayJpeg, "tiled_gray_jpeg"), tiled(kRgbaJpeg, "tiled_rgba_jpeg"),
                      tiled(kFiveJpeg, "tiled_five_samples_jpeg"),
                      tiled(kRgbJpegSeparate, "tiled_rgb_jpeg_separate"),
                      tiled(kYcbcrRaw, "tiled_ycbcr_raw_2x2", 16, 16),
                      // Tiles wider than long and longer than wide.
                      tiled(kYcbcr22, "tiles_48_by_16", 48, 16),
                      tiled(kRgbJpeg, "tiles_16_by_80", 16, 80),
                      tiled(kYcbcrRaw, "raw_tiles_32_by_16", 32, 16)),
    [](const ::testing::TestParamInfo<RgbaImage>& info) { return std::string(info.param.name); });

// Strips are decoded only for region rows, once each, by their first row;
// tiles only where they overlap the region's rectangle, once each.
TEST(RgbaReads, DecodesEachStripAndTileUnderTheRegionOnce) {
  TempDir dir;
  const std::string stripped = dir.file("strips.tif");
  writeRgbaImage(stripped, kYcbcr22);  // 100 × 50, strips of 16 rows
  const std::string tiles = dir.file("tiles.tif");
  writeRgbaImage(tiles, tiled(kYcbcr22, "tiles"));  // 100 × 100, tiles of 64

  struct Case {
    const char* name;
    const std::string& path;
    std::optional<Region> region;
    std::vector<uint32_t> stripRows;
    std::vector<TileRead> tiles;
  };
  const Case cases[] = {
      {"strips_whole", stripped, std::nullopt, {0, 16, 32, 48}, {}},
      {"strips_by_20", stripped, Region{"", {0, 20, kInf}, {0, 1, kInf}}, {0, 16, 32}, {}},
      {"strips_by_40", stripped, Region{"", {0, 40, kInf}, {0, 9, kInf}}, {0, 32}, {}},
      {"one_strip", stripped, Region{"", {33, 1, 47}, {5, 1, 5}}, {32}, {}},
      {"tiles_whole", tiles, std::nullopt, {}, {{0, 0}, {64, 0}, {0, 64}, {64, 64}}},
      {"one_tile", tiles, Region{"", {70, 1, 80}, {10, 1, 20}}, {}, {{0, 64}}},
      // Columns 0 and 70 only, yet all four tiles overlap the rectangle.
      {"stride_ignored",
       tiles,
       Region{"", {0, 1, kInf}, {0, 70, 70}},
       {},
       {{0, 0}, {64, 0}, {0, 64}, {64, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request = requestFor(c.path);
    if (c.region) {
      request.rows = c.region->rows;
      request.cols = c.region->cols;
    }
    RgbaReadLog log;
    ASSERT_TRUE(succeeded(readTiff(request)));
    EXPECT_EQ(log.stripRows(), c.stripRows);
    EXPECT_EQ(log.tiles(), c.tiles);
  }
}

// A raster that cannot be had ends the call with the reader's memory error
// and the raster's size, the file closed and nothing left behind.
TEST(RgbaReads, RefusedRasterRaisesTheReadersMemoryError) {
  TempDir dir;
  RgbaImage wide = withStrips(kYcbcr22, "wide", 20, 16);
  wide.width = 1000;
  RgbaImage bigTiles = tiled(kYcbcr22, "big_tiles", 256, 256);
  bigTiles.width = 300;
  struct Case {
    RgbaImage image;
    const char* id;
    const char* text;
  };
  const Case cases[] = {
      {wide, "ZELVAN:ovlen:rgbaStrip:memoryAllocation",
       "Could not allocate 64000 bytes for the buffer."},  // 4 × 16 × 1000
      {bigTiles, "ZELVAN:ovlen:rgbaTile:memoryAllocation",
       "Could not allocate 262144 bytes for the buffer."},  // 4 × 256 × 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.name);
    const std::string path = dir.file(std::string(c.image.name) + ".tif");
    writeRgbaImage(path, c.image);
    const size_t fds = openFdCount();
    const size_t arrays = hostStats().liveArrays;
    const size_t scratch = scratchStats().live;
    HostCallResult result;
    {
      ScratchAllocationFailure refuse;
      result = readTiff(requestFor(path));
    }
    EXPECT_TRUE(failedWith(result, c.id, c.text));
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_EQ(hostStats().liveArrays, arrays);
    EXPECT_EQ(scratchStats().live, scratch);
  }
}

// Only 8-bit samples go through the RGBA interface: YCbCr or JPEG
// compression of any other depth is refused before anything is decoded,
// stripped or tiled.
TEST(RgbaReads, OtherDepthsThanEightBitsAreRefused) {
  TempDir dir;
  TiffImage ycbcr16;
  ycbcr16.width = 8;
  ycbcr16.height = 4;
  ycbcr16.bitsPerSample = 16;
  ycbcr16.samplesPerPixel = 3;
  ycbcr16.photometric = PHOTOMETRIC_YCBCR;
  ycbcr16.tileWidth = ycbcr16.tileLength = 16;
  fillPattern(ycbcr16);
  RawIfd jpeg12 = basicIfd(8, 4, 12, std::vector<uint8_t>(48));
  jpeg12.set(shortEntry(259, {COMPRESSION_JPEG}));
  RawIfd ojpeg4 = basicIfd(8, 4, 4, std::vector<uint8_t>(16), 3);
  ojpeg4.set(shortEntry(259, {COMPRESSION_OJPEG})).set(shortEntry(262, {PHOTOMETRIC_RGB}));
  struct Case {
    const char* name;
    RawIfd ifd;
    int bits;
  };
  const Case cases[] = {
      {"tiled_ycbcr_16", rawTiledIfd(ycbcr16), 16},
      {"jpeg_12", jpeg12, 12},
      {"old_jpeg_4", ojpeg4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeRawTiff(path, {c.ifd});
    const size_t fds = openFdCount();
    RgbaReadLog log;
    HostCallResult result = readTiff(requestFor(path));
    EXPECT_TRUE(failedWith(result, "ZELVAN:ovlen:rgbaBitDepth",
                           "Unsupported bit-depth (" + std::to_string(c.bits) +
                               ") for YCbCr or JPEG-compressed image."));
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_TRUE(log.stripRows().empty());
    EXPECT_TRUE(log.tiles().empty());
  }
}

}  // namespace
