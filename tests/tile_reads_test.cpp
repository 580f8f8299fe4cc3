// Tiled images read as the same pixels stored in strips would, whole and by
// region, in both planar configurations and with tile widths whose rows do
// not fill whole bytes; only the tiles under a region are decoded, each once
// per plane; an undecodable tile leaves the bytes the buffer held; a refused
// tile buffer ends the call with the reader's memory error.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiles.h"
#include "tests/support/scratch_seam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tile_read_log.h"

namespace {

constexpr double kInf = INFINITY;

HostCallResult readRegion(const std::string& path, const Region* region,
                          const char* damaged = nullptr) {
  ReadRequest request = requestFor(path);
  if (damaged) request.damaged = damaged;
  if (region) {
    request.rows = region->rows;
    request.cols = region->cols;
  }
  return readTiff(request);
}

HostImage imageRead(const std::string& path, const Region* region = nullptr,
                    const char* damaged = nullptr) {
  HostCallResult result = readRegion(path, region, damaged);
  EXPECT_TRUE(succeeded(result)) << path << (region ? std::string(" ") + region->name : "");
  return result.ok ? hostImageOf(result.results[0].get()) : HostImage{};
}

// Regions of a 100 × 70 image chosen against tiles of 16 and 32: inside one
// tile, across tile boundaries, only the ragged right and bottom tiles, and
// strides that skip whole tiles.
const Region kRegions[] = {
    {"inside_one_tile", {40, 1, 50}, {10, 1, 20}},
    {"across_boundaries", {15, 1, 33}, {31, 1, 48}},
    {"strides", {5, 10, kInf}, {3, 7, kInf}},
    {"sparse_strides", {1, 33, kInf}, {0, 40, 99}},
    {"right_edge_tiles", {0, 3, kInf}, {96, 1, kInf}},
    {"last_pixel", {69, 1, 69}, {99, 1, 99}},
    {"bottom_rows_every_second_column", {64, 1, kInf}, {1, 2, kInf}},
};

struct Depth {
  const char* name;
  uint16_t bits;
  std::optional<uint16_t> sampleFormat;
};

void PrintTo(const Depth& d, std::ostream* os) {
  *os << d.name;
}

class TilesAndStrips : public ::testing::TestWithParam<Depth> {};

// The same pixels, once in strips and once in tiles: every read of the tiled
// file equals the read of the stripped one and the values written, and a
// region equals the slice of the tiled whole image.
TEST_P(TilesAndStrips, ReadTheSamePixels) {
  const Depth& depth = GetParam();
  TempDir dir;
  for (uint16_t spp : {1, 3}) {
    for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
      if (spp == 1 && planar == PLANARCONFIG_SEPARATE) continue;
      for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        TiffImage stripped;
        stripped.width = 100;
        stripped.height = 70;
        stripped.bitsPerSample = depth.bits;
        stripped.sampleFormat = depth.sampleFormat;
        stripped.samplesPerPixel = spp;
        stripped.planarConfig = planar;
        stripped.compression = compression;
        // One sample: MinIsWhite, so the inversion is part of what must agree.
        stripped.photometric = spp == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB;
        stripped.rowsPerStrip = 7;
        fillPattern(stripped, depth.bits + spp);
        const std::string stripPath = dir.file("strips.tif");
        writeTiff(stripPath, stripped);

        for (uint32_t tileSize : {16u, 32u}) {
          SCOPED_TRACE(std::to_string(spp) + " samples, planar " + std::to_string(planar) +
                       ", compression " + std::to_string(compression) + ", tiles " +
                       std::to_string(tileSize));
          TiffImage tiled = stripped;
          tiled.tileWidth = tiled.tileLength = tileSize;
          const std::string tilePath = dir.file("tiles.tif");
          writeTiff(tilePath, tiled);

          const HostImage whole = imageRead(tilePath);
          EXPECT_TRUE(sameImage(whole, expectedImage(tiled, ReadKind::wholeImage)));
          EXPECT_TRUE(
              sameImage(imageRead(stripPath), expectedImage(stripped, ReadKind::wholeImage)));
          for (const Region& region : kRegions) {
            SCOPED_TRACE(region.name);
            const HostImage part = imageRead(tilePath, &region);
            EXPECT_TRUE(sameImage(part, sliceOf(whole, clamped(region.rows, tiled.height),
                                                clamped(region.cols, tiled.width))));
            EXPECT_TRUE(sameImage(part, imageRead(stripPath, &region)));
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, TilesAndStrips,
    ::testing::Values(Depth{"bilevel", 1, std::nullopt}, Depth{"nibbles", 4, std::nullopt},
                      Depth{"bytes", 8, std::nullopt}, Depth{"signed_bytes", 8, SAMPLEFORMAT_INT},
                      Depth{"bits12", 12, std::nullopt}, Depth{"words16", 16, std::nullopt},
                      Depth{"signed24", 24, SAMPLEFORMAT_INT},
                      Depth{"float32", 32, SAMPLEFORMAT_IEEEFP}, Depth{"uint64", 64, std::nullopt}),
    [](const ::testing::TestParamInfo<Depth>& info) { return std::string(info.param.name); });

// Tile widths that are not multiples of 16 (libtiff reads them, it does not
// write them): at depths below 8 bits a tile row of 5 pixels ends inside a
// byte, and the next row starts on the next byte.
TEST(TileReads, NonStandardTileWidthsReadEveryRowFromItsOwnByte) {
  TempDir dir;
  struct Shape {
    const char* name;
    uint16_t samplesPerPixel;
    uint16_t planarConfig;
  };
  const Shape shapes[] = {
      {"gray", 1, PLANARCONFIG_CONTIG},
      {"rgb_contig", 3, PLANARCONFIG_CONTIG},
      {"two_planes", 2, PLANARCONFIG_SEPARATE},
  };
  struct TileSize {
    uint32_t width;
    uint32_t length;
  };
  const TileSize sizes[] = {{5, 3}, {1, 4}, {7, 1}};
  const Region regions[] = {
      {"strides", {1, 2, kInf}, {2, 3, kInf}},
      {"one_column", {0, 1, kInf}, {6, 1, 6}},
      {"last_pixel", {7, 1, 7}, {12, 1, 12}},
  };
  for (uint16_t bits : {1, 2, 3, 4, 8, 12, 16}) {
    for (const Shape& shape : shapes) {
      for (const TileSize& size : sizes) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + shape.name + ", tiles " +
                     std::to_string(size.width) + " x " + std::to_string(size.length));
        TiffImage image;
        image.width = 13;
        image.height = 8;
        image.bitsPerSample = bits;
        image.samplesPerPixel = shape.samplesPerPixel;
        image.planarConfig = shape.planarConfig;
        image.photometric = PHOTOMETRIC_MINISWHITE;
        image.tileWidth = size.width;
        image.tileLength = size.length;
        fillPattern(image, bits * 7 + size.width);
        const std::string path = dir.file("odd_tiles.tif");
        writeRawTiff(path, {rawTiledIfd(image)});

        const HostImage expected = expectedImage(image, ReadKind::wholeImage);
        EXPECT_TRUE(sameImage(imageRead(path), expected));
        for (const Region& region : regions) {
          SCOPED_TRACE(region.name);
          EXPECT_TRUE(sameImage(imageRead(path, &region),
                                sliceOf(expected, clamped(region.rows, image.height),
                                        clamped(region.cols, image.width))));
        }
      }
    }
  }
}

struct TileCountCase {
  const char* name;
  uint16_t bits;
  uint16_t samplesPerPixel;
  uint16_t planarConfig;
  std::optional<Region> region;  // empty: the whole image
  std::vector<TileRead> expected;
};

void PrintTo(const TileCountCase& c, std::ostream* os) {
  *os << c.name;
}

// Every tile of a 100 × 100 image in tiles of 32, raster order, each plane
// of a tile before the next tile.
std::vector<TileRead> everyTile(uint16_t planes) {
  std::vector<TileRead> tiles;
  for (uint32_t y = 0; y < 100; y += 32) {
    for (uint32_t x = 0; x < 100; x += 32) {
      for (uint16_t p = 0; p < planes; ++p) tiles.push_back(TileRead{x, y, p});
    }
  }
  return tiles;
}

std::vector<TileRead> tileColumn(uint32_t x) {
  return {{x, 0, 0}, {x, 32, 0}, {x, 64, 0}, {x, 96, 0}};
}

const TileCountCase kTileCounts[] = {
    {"one_tile", 16, 1, PLANARCONFIG_CONTIG, Region{"", {40, 1, 50}, {10, 1, 20}}, {{0, 32, 0}}},
    // Columns 0, 40, 80: the tile column at 96 holds none of them and is
    // decoded all the same.
    {"stride_keeps_edge_column", 16, 1, PLANARCONFIG_CONTIG, Region{"", {0, 1, kInf}, {0, 40, 99}},
     everyTile(1)},
    {"one_tile_column", 8, 3, PLANARCONFIG_CONTIG, Region{"", {5, 10, kInf}, {33, 1, 40}},
     tileColumn(32)},
    {"corner_pixel",
     8,
     1,
     PLANARCONFIG_CONTIG,
     Region{"", {99, 1, 99}, {99, 1, 99}},
     {{96, 96, 0}}},
    // The whole image: 8 bits through the bulk reader, 16 bits through the
    // tile reader itself.
    {"whole_bulk", 8, 3, PLANARCONFIG_CONTIG, std::nullopt, everyTile(1)},
    {"whole_general", 16, 3, PLANARCONFIG_CONTIG, std::nullopt, everyTile(1)},
    {"separate_two_tiles",
     8,
     3,
     PLANARCONFIG_SEPARATE,
     Region{"", {40, 1, 50}, {10, 1, 40}},
     {{0, 32, 0}, {0, 32, 1}, {0, 32, 2}, {32, 32, 0}, {32, 32, 1}, {32, 32, 2}}},
    {"separate_whole", 8, 3, PLANARCONFIG_SEPARATE, std::nullopt, everyTile(3)},
};

class TileCounts : public ::testing::TestWithParam<TileCountCase> {};

TEST_P(TileCounts, DecodesEachTileUnderTheRegionOncePerPlane) {
  const TileCountCase& c = GetParam();
  TempDir dir;
  TiffImage image;
  image.width = image.height = 100;
  image.tileWidth = image.tileLength = 32;
  image.bitsPerSample = c.bits;
  image.samplesPerPixel = c.samplesPerPixel;
  image.planarConfig = c.planarConfig;
  fillPattern(image, 5);
  const std::string path = dir.file("tiles.tif");
  writeTiff(path, image);

  TileReadLog log;
  HostCallResult result = readRegion(path, c.region ? &*c.region : nullptr);
  ASSERT_TRUE(succeeded(result));
  EXPECT_EQ(log.tiles(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TileCounts, ::testing::ValuesIn(kTileCounts),
                         [](const ::testing::TestParamInfo<TileCountCase>& info) {
                           return std::string(info.param.name);
                         });

// A tile whose data lies past the end of the file fails the read, naming the
// tile; asked for zeros, its pixels read as zeros, never as the tile decoded
// before it, in the bulk reader and in the tile readers alike.
TEST(TileReads, TilePastTheEndOfTheFileFailsOrReadsAsZeros) {
  TempDir dir;
  auto brokenFile = [&](const TiffImage& image, size_t badTile) {
    RawIfd ifd = rawTiledIfd(image);
    std::vector<uint32_t> at = buildRawTiff({ifd}).stripOffsets[0];
    at[badTile] = 0x7FFFFFF0u;
    ifd.set(longEntry(324, at));
    const std::string path = dir.file("broken.tif");
    writeRawTiff(path, {ifd});
    return path;
  };
  // 12 × 8 pixels in tiles of 4 × 4: three tiles across, two down.
  TiffImage image;
  image.width = 12;
  image.height = 8;
  image.tileWidth = image.tileLength = 4;
  fillPattern(image, 9);
  auto valueAt = [](const TiffImage& im, uint32_t r, uint32_t c, uint16_t s) {
    return static_cast<uint8_t>(im.sample(r, c, s));
  };
  auto check = [](const HostImage& got, size_t rows, size_t cols, size_t planes, auto expect) {
    ASSERT_EQ(got.bytes.size(), rows * cols * planes);
    for (size_t s = 0; s < planes; ++s) {
      for (size_t c = 0; c < cols; ++c) {
        for (size_t r = 0; r < rows; ++r) {
          ASSERT_EQ(got.bytes[(c + s * cols) * rows + r], expect(r, c, s))
              << "row " << r << ", column " << c << ", plane " << s;
        }
      }
    }
  };

  {
    SCOPED_TRACE("contiguous, tile (4, 0) broken");
    const std::string path = brokenFile(image, 1);
    EXPECT_TRUE(failedWith(readRegion(path, nullptr), "ZELVAN:ovlen:damagedBlock",
                           "The file is damaged: tile 1 (image rows 0 to 3, columns 4 to 7) "
                           "cannot be decoded: its 16 bytes at offset 2147483632 lie past the "
                           "end of the file (" +
                               std::to_string(std::filesystem::file_size(path)) +
                               " bytes). (The request field \"damaged\" set to \"zero\" reads "
                               "the rest of the image, with zeros in its place.)"));
    auto wholeValue = [&](size_t r, size_t c, size_t) {
      const bool broken = r < 4 && c >= 4 && c < 8;
      return broken ? 0 : valueAt(image, r, c, 0);
    };
    check(imageRead(path, nullptr, "zero"), 8, 12, 1, wholeValue);
    const Region firstIsBroken{"", {0, 1, 3}, {4, 1, 7}};
    check(imageRead(path, &firstIsBroken, "zero"), 4, 4, 1,
          [](size_t, size_t, size_t) { return 0; });
    const Region everySecond{"", {0, 1, kInf}, {0, 2, kInf}};
    check(imageRead(path, &everySecond, "zero"), 8, 6, 1,
          [&](size_t r, size_t c, size_t s) { return wholeValue(r, 2 * c, s); });
  }
  {
    SCOPED_TRACE("separate, plane 1 of tile (4, 0) broken");
    TiffImage planes = image;
    planes.samplesPerPixel = 2;
    planes.planarConfig = PLANARCONFIG_SEPARATE;
    fillPattern(planes, 10);
    // Tiles of plane 1 follow the six tiles of plane 0.
    const std::string path = brokenFile(planes, 6 + 1);
    EXPECT_EQ(readRegion(path, nullptr).error.id, "ZELVAN:ovlen:damagedBlock");
    check(imageRead(path, nullptr, "zero"), 8, 12, 2, [&](size_t r, size_t c, size_t s) {
      const bool broken = s == 1 && r < 4 && c >= 4 && c < 8;
      return broken ? 0 : valueAt(planes, r, c, s);
    });
  }
}

// A tile buffer that cannot be had ends the call with the reader's memory
// error and the size of one tile, the file closed and nothing left behind;
// for the whole image too, where the bulk reader gives up and leaves the
// failure to the tile reader.
TEST(TileReads, RefusedTileBufferRaisesTheReadersMemoryError) {
  TempDir dir;
  struct Case {
    const char* name;
    uint16_t bits;
    uint16_t planarConfig;
    uint32_t tileWidth;
    uint32_t tileLength;
    const char* id;
    const char* text;
  };
  const Case cases[] = {
      {"contig8", 8, PLANARCONFIG_CONTIG, 32, 32, "ZELVAN:ovlen:contig:memoryAllocation",
       "Could not allocate 3072 bytes for the buffer."},
      {"contig16", 16, PLANARCONFIG_CONTIG, 16, 32, "ZELVAN:ovlen:contig:memoryAllocation",
       "Could not allocate 3072 bytes for the buffer."},
      {"separate16", 16, PLANARCONFIG_SEPARATE, 16, 32,
       "ZELVAN:ovlen:tiledSeparate:memoryAllocation",
       "Could not allocate 1024 bytes for the buffer."},
  };
  for (const Case& c : cases) {
    TiffImage image;
    image.width = 100;
    image.height = 70;
    image.samplesPerPixel = 3;
    image.bitsPerSample = c.bits;
    image.planarConfig = c.planarConfig;
    image.tileWidth = c.tileWidth;
    image.tileLength = c.tileLength;
    fillPattern(image);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeTiff(path, image);
    const Region part{"", {1, 1, kInf}, {0, 3, kInf}};
    for (const Region* region : {static_cast<const Region*>(nullptr), &part}) {
      SCOPED_TRACE(std::string(c.name) + (region ? ", region" : ", whole image"));
      const size_t fds = openFdCount();
      const size_t arrays = hostStats().liveArrays;
      const size_t scratch = scratchStats().live;
      HostCallResult result;
      {
        ScratchAllocationFailure refuse;
        result = readRegion(path, region);
      }
      EXPECT_TRUE(failedWith(result, c.id, c.text));
      EXPECT_EQ(openFdCount(), fds);
      EXPECT_EQ(hostStats().liveArrays, arrays);
      EXPECT_EQ(scratchStats().live, scratch);
    }
  }
}

}  // namespace
