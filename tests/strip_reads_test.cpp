// Only the strips that hold region rows are decoded, each once per plane and
// in order; a strip that cannot be decoded leaves what the buffer held.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tests/support/call_resources.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/pread_log.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/strip_read_log.h"
#include "tests/support/temp_dir.h"

namespace {

struct StripCase {
  const char* name;
  uint32_t height;
  uint32_t rowsPerStrip;
  uint16_t samplesPerPixel;
  uint16_t planarConfig;
  uint16_t bits;
  RegionAxis rows;
  std::vector<uint32_t> strips;
};

const StripCase kCases[] = {
    // Rows 5, 10, 15, 20: rows 10 and 15 share strip 1.
    {"shared_strip", 24, 8, 1, PLANARCONFIG_CONTIG, 8, {5, 5, 20}, {0, 1, 2}},
    {"late_start",
     200,
     16,
     1,
     PLANARCONFIG_CONTIG,
     8,
     {100, 1, INFINITY},
     {6, 7, 8, 9, 10, 11, 12}},
    {"stride_skips_strips", 40, 4, 1, PLANARCONFIG_CONTIG, 16, {1, 10, INFINITY}, {0, 2, 5, 7}},
    {"ragged_last_strip", 10, 4, 3, PLANARCONFIG_CONTIG, 8, {9, 1, 9}, {2}},
    // One set of strips per plane, planes in order, each plane's first strip
    // read afresh.
    {"separate_planes", 12, 4, 3, PLANARCONFIG_SEPARATE, 8, {0, 1, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"separate_one_strip_each", 10, 4, 2, PLANARCONFIG_SEPARATE, 8, {5, 1, 6}, {1, 4}},
    // 64-bit samples never go to a bulk reader: the whole image is read here.
    {"whole_64bit", 10, 3, 1, PLANARCONFIG_CONTIG, 64, {0, 1, INFINITY}, {0, 1, 2, 3}},
    {"rows_per_strip_above_height", 10, 50, 2, PLANARCONFIG_SEPARATE, 8, {3, 2, INFINITY}, {0, 1}},
};

void PrintTo(const StripCase& c, std::ostream* os) {
  *os << c.name;
}

class StripReads : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripReads, DecodesEachStripOfTheRegionOncePerPlane) {
  const StripCase& c = GetParam();
  TempDir dir;
  TiffImage image;
  image.width = 9;
  image.height = c.height;
  image.rowsPerStrip = c.rowsPerStrip;
  image.samplesPerPixel = c.samplesPerPixel;
  image.planarConfig = c.planarConfig;
  image.bitsPerSample = c.bits;
  fillPattern(image, 3);
  const std::string path = dir.file("strips.tif");
  writeTiff(path, image);

  ReadRequest request = requestFor(path);
  request.rows = c.rows;
  StripReadLog log;
  HostCallResult result = readTiff(request);
  ASSERT_TRUE(succeeded(result));
  EXPECT_EQ(log.strips(), c.strips);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripReads, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StripCase>& info) {
                           return std::string(info.param.name);
                         });

// Of uncompressed strips a region reads only its rows, and of each only
// the bytes its columns lie in (rows far apart read one by one), not whole
// strips: bytes read from the file against the bytes the region's rows
// span, on one thread and several, with the image read exactly.
TEST(StripReads, UncompressedStripsReadOnlyTheRegionsBytes) {
  struct Case {
    const char* name;
    uint32_t width;  // rows of at least 24 KiB, so that no two rows' spans are read as one
    uint16_t samples;
    uint16_t bits;
    IndexRange rows;
    IndexRange cols;
    uint64_t spanBytes;  // of each region row
  };
  const Case cases[] = {
      {"gray8 window", 24576, 1, 8, {16, 1, 79}, {2000, 1, 2063}, 64},
      {"rgb16 window", 4096, 3, 16, {16, 1, 79}, {2000, 1, 2063}, 64 * 6},
      {"gray8 every 4th row, whole rows", 8192, 1, 8, {0, 4, 95}, {0, 1, 8191}, 8192},
      {"bilevel window from inside a byte", 196608, 1, 1, {16, 1, 79}, {2003, 1, 2066}, 9},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffImage image;
    image.width = c.width;
    image.height = 96;
    image.rowsPerStrip = 16;
    image.samplesPerPixel = c.samples;
    image.bitsPerSample = c.bits;
    if (c.samples == 3) image.photometric = PHOTOMETRIC_RGB;
    fillPattern(image, 5);
    const std::string path = dir.file("strips.tif");
    writeTiff(path, image);
    ReadRequest request = requestFor(path);
    request.rows = RegionAxis{double(c.rows.start), double(c.rows.incr), double(c.rows.last)};
    request.cols = RegionAxis{double(c.cols.start), double(c.cols.incr), double(c.cols.last)};
    const uint64_t rows = (c.rows.last - c.rows.start) / c.rows.incr + 1;
    const uint64_t rowBytes = (uint64_t(image.width) * c.samples * c.bits + 7) / 8;
    for (double threads : {1.0, 4.0}) {
      SCOPED_TRACE(threads);
      request.threads = threads;
      HostCallResult result;
      uint64_t read = 0;
      {
        PreadLog log;
        result = readTiff(request);
        read = log.bytes();
      }
      ASSERT_TRUE(succeeded(result));
      // The header and the directory take a few kilobytes more.
      EXPECT_LE(read, rows * c.spanBytes + 16384) << "of " << rows * rowBytes << " in the rows";
      EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()),
                            sliceOf(expectedImage(image), c.rows, c.cols)));
    }
  }
}

// RowsPerStrip missing, 0 or all ones: the image is one strip, decoded once.
TEST(StripReads, MissingOrOneStripRowsPerStripReadsStripZeroOnce) {
  struct Case {
    const char* name;
    bool withTag;
    uint32_t value;
  };
  const Case cases[] = {{"absent", false, 0}, {"all_ones", true, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<uint8_t> strip(6 * 4);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 7);
    RawIfd ifd = basicIfd(6, 4, 8, strip);
    if (c.withTag) {
      ifd.set(longEntry(278, {c.value}));
    } else {
      ifd.remove(278);
    }
    const std::string path = dir.file("onestrip.tif");
    writeRawTiff(path, {ifd});
    ReadRequest request = requestFor(path);
    request.rows = RegionAxis{1, 2, INFINITY};
    StripReadLog log;
    HostCallResult result = readTiff(request);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(log.strips(), (std::vector<uint32_t>{0}));
    const HostImage got = hostImageOf(result.results[0].get());
    EXPECT_EQ(got.dims, (std::vector<size_t>{2, 6}));
    // Row 1, column 0 is byte 6 of the strip; row 3, column 5 is byte 23.
    EXPECT_EQ(got.bytes.front(), strip[6]);
    EXPECT_EQ(got.bytes.back(), strip[23]);
  }
}

// A file cut short in the middle of a read (here by a seam, as the read
// decodes its first strip) gives short reads, not SIGBUS: the read fails on the
// first strip past the new end, on one thread or several, or reads those
// strips as zeros, and leaves nothing behind.
TEST(StripReads, FileCutShortDuringTheReadFailsOrReadsAsZeros) {
  TempDir dir;
  TiffImage image;
  image.width = 1024;
  image.height = 1024;
  image.rowsPerStrip = 8;                         // 128 strips, the directory after them
  image.compression = COMPRESSION_ADOBE_DEFLATE;  // worth decoding on several threads
  fillPattern(image, 4);
  const HostImage intact = expectedImage(image, ReadKind::region);
  for (const double threads : {1.0, 4.0}) {
    for (const char* damaged : {"error", "zero"}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, damaged " + damaged);
      const std::string path = dir.file("cut.tif");
      writeTiff(path, image);
      const uintmax_t half = std::filesystem::file_size(path) / 2;
      // The first strip any thread decodes cuts the file in half: every
      // strip past the half is read after the cut, by whichever thread.
      std::atomic<bool> cut{false};
      setStripReadSeam([&](uint32_t) {
        if (!cut.exchange(true)) std::filesystem::resize_file(path, half);
      });
      ReadRequest request = requestFor(path);
      request.rows = RegionAxis{0, 1, INFINITY};
      request.cols = RegionAxis{0, 1, 1022};  // a region: the strip reader
      request.threads = threads;
      request.damaged = damaged;
      const Resources before;
      HostCallResult result = readTiff(request);
      setStripReadSeam(nullptr);
      ASSERT_TRUE(cut);
      if (std::string(damaged) == "error") {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.id, "ZELVAN:ovlen:damagedBlock") << result.error.message;
      } else {
        ASSERT_TRUE(succeeded(result));
        EXPECT_FALSE(result.warnings.empty());
        const HostImage got = hostImageOf(result.results[0].get());
        // The strips wholly before the cut are intact.
        const IndexRange early{0, 1, 8 * 10 - 1};
        EXPECT_TRUE(
            sameImage(sliceOf(got, early, {0, 1, 1022}), sliceOf(intact, early, {0, 1, 1022})));
      }
      result.results.clear();
      EXPECT_TRUE(before.unchanged());
    }
  }
}

// A strip whose data lies past the end of the file fails the read, naming
// it; asked for zeros, its rows read as zeros, never as the strip decoded
// before it, and the read warns.
TEST(StripReads, StripPastTheEndOfTheFileFailsOrReadsAsZeros) {
  TempDir dir;
  const uint32_t width = 5;
  RawIfd ifd = basicIfd(width, 6, 8, {});
  ifd.set(longEntry(278, {2}));
  ifd.strips.assign(3, std::vector<uint8_t>(2 * width));
  for (size_t s = 0; s < 3; ++s) {
    for (size_t i = 0; i < 2 * width; ++i) ifd.strips[s][i] = static_cast<uint8_t>(10 * s + i + 1);
  }
  const std::vector<uint32_t> at = buildRawTiff({ifd}).stripOffsets[0];
  ifd.set(longEntry(273, {at[0], 0x7FFFFFF0u, at[2]}));
  const std::string path = dir.file("broken.tif");
  writeRawTiff(path, {ifd});

  auto rowOf = [&](const HostImage& image, size_t row) {
    const size_t rows = image.dims[0];
    std::vector<uint8_t> values;
    for (size_t c = 0; c < width; ++c) values.push_back(image.bytes[c * rows + row]);
    return values;
  };
  auto stripRow = [&](size_t s, size_t r) {
    return std::vector<uint8_t>(ifd.strips[s].begin() + r * width,
                                ifd.strips[s].begin() + (r + 1) * width);
  };
  const std::vector<uint8_t> zeros(width, 0);

  struct Case {
    const char* name;
    RegionAxis rows;
    std::vector<std::vector<uint8_t>> expect;  // the output rows in order
  };
  const Case cases[] = {
      {"after_a_good_strip",
       {0, 1, INFINITY},
       {stripRow(0, 0), stripRow(0, 1), zeros, zeros, stripRow(2, 0), stripRow(2, 1)}},
      {"first_strip_read", {2, 1, 3}, {zeros, zeros}},
      // The whole image: the bulk reader gives up on the bad scanline, and the
      // strip reader reads the image as above.
      {"whole_image", {0, 1, INFINITY}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request = requestFor(path);
    if (c.expect.empty()) {
      request.rows.reset();
    } else {
      request.rows = c.rows;
    }
    EXPECT_TRUE(failedWith(readTiff(request), "ZELVAN:ovlen:damagedBlock",
                           "The file is damaged: strip 1 (image rows 2 to 3) cannot be decoded: "
                           "its 10 bytes at offset 2147483632 lie past the end of the file (" +
                               std::to_string(std::filesystem::file_size(path)) +
                               " bytes). (The request field \"damaged\" set to \"zero\" reads "
                               "the rest of the image, with zeros in its place.)"));
    request.damaged = "zero";
    HostCallResult result = readTiff(request);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(warningIds(result), std::vector<std::string>{"ZELVAN:ovlen:damagedBlockZeroed"});
    const HostImage got = hostImageOf(result.results[0].get());
    const auto& expect = c.expect.empty() ? cases[0].expect : c.expect;
    ASSERT_EQ(got.dims[0], expect.size());
    for (size_t r = 0; r < expect.size(); ++r) EXPECT_EQ(rowOf(got, r), expect[r]) << "row " << r;
  }
}

// A compressed strip that fails to decode, read as zeros, spoils at most its
// own rows, in a region and in the whole image (where the bulk reader gives
// up half way and the strip reader starts over).
TEST(StripReads, CorruptCompressedStripSpoilsOnlyItsRows) {
  for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    for (uint16_t spp : {1, 3}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + ", " + std::to_string(spp) +
                   " samples");
      TempDir dir;
      TiffImage image;
      image.width = 21;
      image.height = 16;
      image.rowsPerStrip = 4;
      image.samplesPerPixel = spp;
      image.compression = compression;
      fillPattern(image, 8);
      const std::string path = dir.file("corrupt.tif");
      writeTiff(path, image);
      corruptStrip(path, 2);  // rows 8 to 11
      const HostImage expected = expectedImage(image, ReadKind::wholeImage);
      for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole image" : "rows 1 to the end");
        ReadRequest request = requestFor(path);
        if (!whole) request.rows = RegionAxis{1, 1, INFINITY};
        request.damaged = "zero";
        StripReadLog log;
        HostCallResult result = readTiff(request);
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(warningIds(result), std::vector<std::string>{"ZELVAN:ovlen:damagedBlockZeroed"});
        // Every strip decoded once by the strip reader: in the whole image
        // only because the bulk reader gave up at the bad strip.
        EXPECT_EQ(log.strips(), (std::vector<uint32_t>{0, 1, 2, 3}));
        const HostImage got = hostImageOf(result.results[0].get());
        const uint32_t first = whole ? 0 : 1;
        for (const IndexRange rows : {IndexRange{first, 1, 7}, IndexRange{12, 1, 15}}) {
          EXPECT_TRUE(sameImage(
              sliceOf(got, {rows.start - first, 1, rows.last - first}, {0, 1, image.width - 1}),
              sliceOf(expected, rows, {0, 1, image.width - 1})))
              << "rows " << rows.start << " to " << rows.last;
        }
      }
    }
  }
}

}  // namespace
