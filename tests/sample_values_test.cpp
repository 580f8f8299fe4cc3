// The values read equal the values written: every supported depth and sample
// format, one and several samples per pixel, contiguous and separate planes,
// and the same pixels in every strip layout and compression.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <tuple>

#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/temp_dir.h"

namespace {

// All rows but the first: not the whole image, so the samples are placed one
// region row at a time instead of in bulk.
const RegionAxis kRowsFromOne{1, 1, INFINITY};
const RegionAxis kAllCols{0, 1, INFINITY};

struct Layout {
  uint16_t samplesPerPixel;
  uint16_t planarConfig;
};

std::vector<uint16_t> supportedDepths() {
  std::vector<uint16_t> depths;
  for (uint16_t b = 1; b <= 32; ++b) depths.push_back(b);
  depths.push_back(64);
  return depths;
}

// Reads `image` from `path` whole and without its first row, and compares
// both with the values written.
void expectReadsBack(const std::string& path, const TiffImage& image) {
  HostCallResult whole = readTiff(requestFor(path));
  ASSERT_TRUE(succeeded(whole));
  EXPECT_TRUE(
      sameImage(hostImageOf(whole.results[0].get()), expectedImage(image, ReadKind::wholeImage)))
      << "whole image";

  ReadRequest request = requestFor(path);
  request.rows = kRowsFromOne;
  request.cols = kAllCols;
  HostCallResult part = readTiff(request);
  ASSERT_TRUE(succeeded(part));
  const IndexRange rows{1, 1, image.height - 1};
  const IndexRange cols{0, 1, image.width - 1};
  EXPECT_TRUE(
      sameImage(hostImageOf(part.results[0].get()), sliceOf(expectedImage(image), rows, cols)))
      << "rows 1 to the end";
}

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.samplesPerPixel << " samples, planar " << layout.planarConfig;
}

class DepthAndFormat : public ::testing::TestWithParam<std::tuple<uint16_t, uint16_t, Layout>> {};

TEST_P(DepthAndFormat, ReadsBackTheValuesWritten) {
  const auto [bits, format, layout] = GetParam();
  TempDir dir;
  TiffImage image;
  image.width = 13;
  image.height = 11;
  image.rowsPerStrip = 4;  // the last strip holds 3 rows
  image.bitsPerSample = bits;
  image.sampleFormat = format;
  image.samplesPerPixel = layout.samplesPerPixel;
  image.planarConfig = layout.planarConfig;
  image.photometric = layout.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  fillPattern(image, bits * 7 + format);
  const std::string path = dir.file("image.tif");
  writeTiff(path, image);
  expectReadsBack(path, image);
}

std::string depthAndFormatName(
    const ::testing::TestParamInfo<std::tuple<uint16_t, uint16_t, Layout>>& info) {
  const auto [bits, format, layout] = info.param;
  const char* formats[] = {"", "uint", "int", "float"};
  return std::to_string(bits) + "bit_" + formats[format] + "_" +
         std::to_string(layout.samplesPerPixel) + "spp_" +
         (layout.planarConfig == PLANARCONFIG_SEPARATE ? "separate" : "contig");
}

INSTANTIATE_TEST_SUITE_P(AllDepths, DepthAndFormat,
                         ::testing::Combine(::testing::ValuesIn(supportedDepths()),
                                            ::testing::Values(SAMPLEFORMAT_UINT, SAMPLEFORMAT_INT,
                                                              SAMPLEFORMAT_IEEEFP),
                                            ::testing::Values(Layout{1, PLANARCONFIG_CONTIG},
                                                              Layout{3, PLANARCONFIG_CONTIG},
                                                              Layout{3, PLANARCONFIG_SEPARATE})),
                         depthAndFormatName);

// Samples of up to 8 bits of a MinIsWhite image come out inverted so that 0
// is black; wider ones as stored.
class MinIsWhite : public ::testing::TestWithParam<std::tuple<uint16_t, uint16_t>> {};

TEST_P(MinIsWhite, InvertsOnlySamplesOfUpTo8Bits) {
  const auto [bits, spp] = GetParam();
  TempDir dir;
  TiffImage image;
  image.width = 10;  // a 1-bit row ends inside its second byte
  image.height = 6;
  image.rowsPerStrip = 4;
  image.bitsPerSample = bits;
  image.samplesPerPixel = spp;
  image.photometric = PHOTOMETRIC_MINISWHITE;
  fillPattern(image, bits);
  const std::string path = dir.file("white.tif");
  writeTiff(path, image);
  expectReadsBack(path, image);
}

INSTANTIATE_TEST_SUITE_P(Depths, MinIsWhite,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 7, 8, 12, 16),
                                            ::testing::Values(1, 2)));

// Floating-point samples are never inverted, MinIsWhite or not.
TEST(MinIsWhiteFloat, IsStoredAsRead) {
  TempDir dir;
  TiffImage image;
  image.width = 7;
  image.height = 5;
  image.bitsPerSample = 32;
  image.sampleFormat = SAMPLEFORMAT_IEEEFP;
  image.photometric = PHOTOMETRIC_MINISWHITE;
  fillPattern(image);
  const std::string path = dir.file("float.tif");
  writeTiff(path, image);
  expectReadsBack(path, image);
}

// Images of one pixel, one row and one column, where the first strip is the
// last and every row is the last row.
TEST(TinyImages, OnePixelRowAndColumnReadBack) {
  const uint16_t depths[] = {1, 3, 8, 12, 16, 24, 32, 64};
  const uint32_t shapes[][2] = {{1, 1}, {1, 9}, {9, 1}};
  for (uint16_t bits : depths) {
    for (const auto& shape : shapes) {
      for (uint16_t spp : {1, 3}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(shape[0]) + "x" +
                     std::to_string(shape[1]) + ", " + std::to_string(spp) + " samples");
        TempDir dir;
        TiffImage image;
        image.height = shape[0];
        image.width = shape[1];
        image.bitsPerSample = bits;
        image.samplesPerPixel = spp;
        fillPattern(image, bits);
        const std::string path = dir.file("tiny.tif");
        writeTiff(path, image);
        HostCallResult result = readTiff(requestFor(path));
        ASSERT_TRUE(succeeded(result));
        EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()),
                              expectedImage(image, ReadKind::wholeImage)));
      }
    }
  }
}

// The cases the bit layout gets wrong first: fields that cross bytes, the
// most significant bit first, no sign extension.
TEST(PackedSamples, KnownBitPatternsReadAsUnsignedFields) {
  struct Case {
    uint16_t bits;
    uint16_t format;
    std::vector<uint64_t> samples;
  };
  const Case cases[] = {
      {2, SAMPLEFORMAT_UINT, {0, 1, 2, 3}},
      {3, SAMPLEFORMAT_UINT, {5, 4, 7}},       // the third field spans two bytes
      {4, SAMPLEFORMAT_INT, {15, 0, 8, 7}},    // 1111 stores 15, not -1
      {12, SAMPLEFORMAT_INT, {0xABC, 0xFFF}},  // 4095 in an int16
      {24, SAMPLEFORMAT_INT, {0xFFFFFF, 0x800000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    TempDir dir;
    TiffImage image;
    image.width = static_cast<uint32_t>(c.samples.size());
    image.height = 2;
    image.bitsPerSample = c.bits;
    image.sampleFormat = c.format;
    image.samples = c.samples;
    image.samples.insert(image.samples.end(), c.samples.rbegin(), c.samples.rend());
    const std::string path = dir.file("bits.tif");
    writeTiff(path, image);
    expectReadsBack(path, image);
  }
}

// The same pixels in every strip layout and compression read identically.
struct PixelKind {
  const char* name;
  uint16_t bits;
  uint16_t samplesPerPixel;
  uint16_t photometric;
};

void PrintTo(const PixelKind& kind, std::ostream* os) {
  *os << kind.name;
}

class StorageLayout : public ::testing::TestWithParam<std::tuple<PixelKind, uint16_t>> {};

TEST_P(StorageLayout, EveryLayoutReadsTheSamePixels) {
  const auto [kind, compression] = GetParam();
  TiffImage image;
  image.width = 37;
  image.height = 23;
  image.bitsPerSample = kind.bits;
  image.samplesPerPixel = kind.samplesPerPixel;
  image.photometric = kind.photometric;
  image.compression = compression;
  fillPattern(image, 99);
  TempDir dir;
  const uint32_t rowsPerStrip[] = {1, 7, 0};
  const uint16_t planar[] = {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE};
  for (uint32_t rps : rowsPerStrip) {
    for (uint16_t pc : planar) {
      if (pc == PLANARCONFIG_SEPARATE && kind.samplesPerPixel == 1) continue;
      SCOPED_TRACE("RowsPerStrip " + std::to_string(rps) + ", planar " + std::to_string(pc));
      image.rowsPerStrip = rps;
      image.planarConfig = pc;
      const std::string path = dir.file("layout.tif");
      writeTiff(path, image);
      expectReadsBack(path, image);
    }
  }
}

std::string storageLayoutName(
    const ::testing::TestParamInfo<std::tuple<PixelKind, uint16_t>>& info) {
  const auto [kind, compression] = info.param;
  const char* name = compression == COMPRESSION_NONE       ? "none"
                     : compression == COMPRESSION_LZW      ? "lzw"
                     : compression == COMPRESSION_PACKBITS ? "packbits"
                                                           : "deflate";
  return std::string(kind.name) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, StorageLayout,
    ::testing::Combine(::testing::Values(PixelKind{"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE},
                                         PixelKind{"rgb8", 8, 3, PHOTOMETRIC_RGB},
                                         PixelKind{"gray12", 12, 2, PHOTOMETRIC_MINISBLACK},
                                         PixelKind{"rgba16", 16, 4, PHOTOMETRIC_RGB}),
                       ::testing::Values(COMPRESSION_NONE, COMPRESSION_LZW,
                                         COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS)),
    storageLayoutName);

}  // namespace
