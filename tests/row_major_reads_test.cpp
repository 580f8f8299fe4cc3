// A row-major read ("order" "C") holds, element for element, what the
// column-major read holds, in an array whose dimensions are reversed: over
// the shared corpus, every depth and layout the readers place, the
// colour-converting readers, the whole-image readers and damaged files; on
// one thread and on several; and it takes no second copy of the image.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>

#include "tests/support/corpus_manifest.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/read_outcome.h"
#include "tests/support/temp_dir.h"

namespace {

ReadOutcome readIn(ReadRequest request, std::optional<std::string> order, double threads = 1,
                   size_t memoryLimit = size_t(1) << 30) {
  request.order = std::move(order);
  request.threads = threads;
  return readOutcome(request, memoryLimit);
}

// The column-major image's rows, columns and planes.
struct Extent {
  size_t rows, cols, planes;
};

Extent extentOf(const HostImage& columnMajor) {
  const std::vector<size_t>& d = columnMajor.dims;
  return Extent{d[0], d[1], d.size() > 2 ? d[2] : 1};
}

::testing::AssertionResult sameElements(const HostImage& rowMajor, const HostImage& columnMajor) {
  if (rowMajor.classId != columnMajor.classId) {
    return ::testing::AssertionFailure() << "class " << zuClassName(rowMajor.classId) << " vs "
                                         << zuClassName(columnMajor.classId);
  }
  const Extent e = extentOf(columnMajor);
  // The planes first, always: the host drops a trailing single row.
  const std::vector<size_t> reversed = e.rows == 1 ? std::vector<size_t>{e.planes, e.cols}
                                                   : std::vector<size_t>{e.planes, e.cols, e.rows};
  if (rowMajor.dims != reversed) return ::testing::AssertionFailure() << "dimensions not reversed";
  const size_t bytes = columnMajor.elementSize();
  for (size_t r = 0; r < e.rows; ++r) {
    for (size_t c = 0; c < e.cols; ++c) {
      for (size_t p = 0; p < e.planes; ++p) {
        const size_t f = (r + e.rows * (c + e.cols * p)) * bytes;
        const size_t k = (p + e.planes * (c + e.cols * r)) * bytes;
        if (std::memcmp(&rowMajor.bytes[k], &columnMajor.bytes[f], bytes) != 0) {
          return ::testing::AssertionFailure()
                 << "element (" << r << ", " << c << ", " << p << ") differs";
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The same warnings too, and the elements in the reversed dimensions.
::testing::AssertionResult sameOutcome(const ReadOutcome& rows, const ReadOutcome& cols) {
  if (rows.warnings != cols.warnings) return ::testing::AssertionFailure() << "warnings differ";
  return sameOutcome(rows, cols, "row-major", sameElements);
}

// "F" is the read without "order"; "C" the same elements, on one thread and
// on three.
void expectRowMajorAlike(const ReadRequest& request, size_t memoryLimit = size_t(1) << 30) {
  const ReadOutcome columns = readIn(request, std::nullopt, 1, memoryLimit);
  const ReadOutcome asked = readIn(request, "F", 1, memoryLimit);
  EXPECT_EQ(asked.ok, columns.ok);
  if (asked.ok && columns.ok) {
    EXPECT_TRUE(sameImage(asked.image, columns.image)) << "\"F\"";
  }
  for (double threads : {1.0, 3.0}) {
    EXPECT_TRUE(sameOutcome(readIn(request, "C", threads, memoryLimit), columns))
        << "threads " << threads;
  }
}

class RowMajorCorpus : public ::testing::TestWithParam<ManifestRow> {};

TEST_P(RowMajorCorpus, HoldsTheColumnMajorElements) {
  ReadRequest request;
  if (!requestOfRow(GetParam(), request)) GTEST_SKIP() << "a SubIFD reached through another";
  {
    SCOPED_TRACE("whole");
    expectRowMajorAlike(request);
  }
  request.rows = RegionAxis{1, 3, INFINITY};
  request.cols = RegionAxis{2, 2, INFINITY};
  SCOPED_TRACE("every 3rd row, every 2nd column");
  expectRowMajorAlike(request);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RowMajorCorpus, ::testing::ValuesIn(manifestRows()),
                         [](const ::testing::TestParamInfo<ManifestRow>& info) {
                           return rowTestName(info.param, info.index);
                         });

struct Layout {
  const char* name;
  uint16_t bits;
  uint16_t spp;
  uint16_t planar;
  uint32_t tile;  // 0: strips of 5 rows
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
};

const Layout kLayouts[] = {
    {"bilevel_strips", 1, 1, PLANARCONFIG_CONTIG, 0},
    {"bilevel_white_tiles", 1, 1, PLANARCONFIG_CONTIG, 16, SAMPLEFORMAT_UINT,
     PHOTOMETRIC_MINISWHITE},
    {"gray2_strips", 2, 1, PLANARCONFIG_CONTIG, 0},
    {"gray4_white_strips", 4, 1, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE},
    {"gray8_strips", 8, 1, PLANARCONFIG_CONTIG, 0},
    {"gray8_white_tiles", 8, 1, PLANARCONFIG_CONTIG, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE},
    {"gray12_tiles", 12, 1, PLANARCONFIG_CONTIG, 16},
    {"gray16_signed_strips", 16, 1, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_INT},
    {"gray24_strips", 24, 1, PLANARCONFIG_CONTIG, 0},
    {"float32_tiles", 32, 1, PLANARCONFIG_CONTIG, 16, SAMPLEFORMAT_IEEEFP},
    {"double_strips", 64, 1, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_IEEEFP},
    {"rgb8_strips", 8, 3, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"rgb8_signed_strips", 8, 3, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_INT, PHOTOMETRIC_RGB},
    {"rgb16_separate_strips", 16, 3, PLANARCONFIG_SEPARATE, 0, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"rgba8_tiles", 8, 4, PLANARCONFIG_CONTIG, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"rgb8_separate_tiles", 8, 3, PLANARCONFIG_SEPARATE, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"two4_separate_strips", 4, 2, PLANARCONFIG_SEPARATE, 0},
    {"rgb32_uint_tiles", 32, 3, PLANARCONFIG_CONTIG, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"rgb64_separate_tiles", 64, 3, PLANARCONFIG_SEPARATE, 16, SAMPLEFORMAT_INT, PHOTOMETRIC_RGB},
};

// Regions that reach each reader: the whole image (the whole-image readers,
// and their stored-bits case), a window, strides, a single row and column.
const Region kRegions[] = {
    {"whole", {0, 1, INFINITY}, {0, 1, INFINITY}},   {"window", {3, 1, 40}, {5, 1, 60}},
    {"strided", {1, 3, INFINITY}, {2, 4, INFINITY}}, {"one_row", {7, 1, 7}, {0, 1, INFINITY}},
    {"one_column", {0, 1, INFINITY}, {9, 1, 9}},
};

TiffImage layoutImage(const Layout& l, uint16_t compression) {
  TiffImage image;
  image.width = 70;
  image.height = 45;
  image.bitsPerSample = l.bits;
  image.samplesPerPixel = l.spp;
  image.planarConfig = l.planar;
  image.sampleFormat = l.format;
  image.photometric = l.photometric;
  image.compression = compression;
  image.rowsPerStrip = 5;
  image.tileWidth = image.tileLength = l.tile;
  fillPattern(image, l.bits * 7 + l.spp);
  return image;
}

TEST(RowMajorReads, EveryDepthAndLayoutHoldsTheColumnMajorElements) {
  TempDir dir;
  for (const Layout& l : kLayouts) {
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
      const std::string path = dir.file(std::string(l.name) + ".tif");
      writeTiff(path, layoutImage(l, compression));
      for (const Region& region : kRegions) {
        SCOPED_TRACE(std::string(l.name) + (compression == COMPRESSION_LZW ? ", LZW, " : ", ") +
                     region.name);
        ReadRequest request = requestFor(path);
        if (std::string(region.name) != "whole") {
          request.rows = region.rows;
          request.cols = region.cols;
        }
        expectRowMajorAlike(request);
      }
    }
  }
}

// JPEG goes through the colour conversion: gray, RGB and RGB with alpha.
TEST(RowMajorReads, ColourConvertedImagesHoldTheColumnMajorElements) {
  TempDir dir;
  for (uint16_t spp : {1, 3, 4}) {
    for (uint32_t tile : {0u, 16u}) {
      Layout l{"jpeg",
               8,
               spp,
               PLANARCONFIG_CONTIG,
               tile,
               SAMPLEFORMAT_UINT,
               uint16_t(spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)};
      const std::string path = dir.file("jpeg" + std::to_string(spp) + ".tif");
      TiffImage image = layoutImage(l, COMPRESSION_JPEG);
      image.rowsPerStrip = 16;
      writeTiff(path, image);
      for (const Region& region : kRegions) {
        SCOPED_TRACE(std::to_string(spp) + " samples, " + (tile ? "tiles, " : "strips, ") +
                     region.name);
        ReadRequest request = requestFor(path);
        request.rows = region.rows;
        request.cols = region.cols;
        expectRowMajorAlike(request);
      }
    }
  }
}

// A strip that does not decode: the whole-image readers decline and the
// general reader places what the buffer holds, in either order alike.
TEST(RowMajorReads, DamagedFilesHoldTheColumnMajorElements) {
  TempDir dir;
  for (const Layout& l : kLayouts) {
    if (l.bits != 8 && l.bits != 16 && l.bits != 4) continue;
    const std::string path = dir.file(std::string(l.name) + "_damaged.tif");
    writeTiff(path, layoutImage(l, COMPRESSION_LZW));
    corruptStrip(path, 2);
    SCOPED_TRACE(l.name);
    ReadRequest request = requestFor(path);
    expectRowMajorAlike(request);
    request.rows = RegionAxis{0, 2, INFINITY};
    expectRowMajorAlike(request);
  }
}

// Uncompressed strips whose byte counts disagree with their rows: a strip
// short by a byte, one of no bytes, one whose bytes run past the end of the
// file and one longer than its rows. A row-major read takes such strips
// from the file into the result itself; it must read what the column-major
// read reads (never the next strip's bytes) or fail as it fails.
TEST(RowMajorReads, UncompressedStripsOfOddByteCountsHoldTheColumnMajorElements) {
  struct Case {
    const char* name;
    uint16_t samples;
    bool separate;         // one set of strips per plane
    uint32_t strip1Bytes;  // the byte count StripByteCounts gives strip 1
  };
  constexpr uint32_t kWidth = 6, kRows = 4, kStrips = 4;
  const Case cases[] = {
      {"gray_short_by_one", 1, false, kWidth * kRows - 1},
      {"gray_no_bytes", 1, false, 0},
      {"gray_past_the_end", 1, false, 1u << 30},
      {"gray_longer", 1, false, kWidth * kRows + 7},
      {"rgb_short_by_one", 3, false, 3 * kWidth * kRows - 1},
      {"rgb_longer", 3, false, 3 * kWidth * kRows + 5},
      {"rgb_planes_short_by_one", 3, true, kWidth * kRows - 1},
      {"rgb_planes_past_the_end", 3, true, 1u << 30},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t stripBytes = (c.separate ? 1 : c.samples) * kWidth * kRows;
    const uint32_t strips = c.separate ? kStrips * c.samples : kStrips;
    RawIfd ifd = basicIfd(kWidth, kRows * kStrips, 8, {}, c.samples);
    ifd.strips.clear();
    std::vector<uint32_t> counts;
    for (uint32_t s = 0; s < strips; ++s) {
      std::vector<uint8_t> strip(stripBytes);
      for (uint32_t i = 0; i < stripBytes; ++i) strip[i] = uint8_t(s * 64 + i);
      ifd.strips.push_back(strip);
      counts.push_back(s == 1 ? c.strip1Bytes : stripBytes);
    }
    ifd.set(longEntry(TIFFTAG_ROWSPERSTRIP, {kRows}));
    if (c.samples == 3) ifd.set(shortEntry(TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_RGB}));
    if (c.separate) ifd.set(shortEntry(TIFFTAG_PLANARCONFIG, {PLANARCONFIG_SEPARATE}));
    ifd.set(longEntry(TIFFTAG_STRIPBYTECOUNTS, counts));
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeRawTiff(path, {ifd});
    expectRowMajorAlike(requestFor(path));
  }
}

// The row-major result is placed directly: the call holds no more memory
// than the column-major read does, and under a limit that fits one image and
// the readers' buffers it reads as the column-major read does.
TEST(RowMajorReads, TakeNoSecondCopyOfTheImage) {
  TempDir dir;
  for (const Layout& l : kLayouts) {
    TiffImage image = layoutImage(l, COMPRESSION_NONE);
    image.width = 400;
    image.height = 300;
    fillPattern(image, 3);
    const std::string path = dir.file(std::string(l.name) + "_large.tif");
    writeTiff(path, image);
    SCOPED_TRACE(l.name);
    const ReadRequest request = requestFor(path);
    const ReadOutcome columns = readIn(request, std::nullopt);
    const ReadOutcome rows = readIn(request, "C");
    ASSERT_TRUE(columns.ok && rows.ok);
    EXPECT_LE(rows.peakBytes, columns.peakBytes + 4096);
    const size_t imageBytes = columns.image.bytes.size();
    EXPECT_LT(rows.peakBytes, imageBytes + imageBytes / 2);
    EXPECT_TRUE(sameOutcome(readIn(request, "C", 1, columns.peakBytes + 4096), columns));
  }
}

}  // namespace
