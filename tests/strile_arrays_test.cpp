// Where a directory keeps its strile arrays, read from its own bytes: in
// either byte order, classic and BigTIFF, each entry found there is the
// offset or byte count libtiff gives; and the pages a read is given cover
// the entries of its striles.
#include "gateway/strile_arrays.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/temp_dir.h"

namespace {

uint64_t entryAt(const std::vector<uint8_t>& file, const StrileArray& a, uint64_t i,
                 bool bigEndian) {
  uint64_t v = 0;
  const uint8_t* p = file.data() + a.offset + i * a.entryBytes;
  for (unsigned b = 0; b < a.entryBytes; ++b) {
    v = (v << 8) | p[bigEndian ? b : a.entryBytes - 1 - b];
  }
  return v;
}

bool covered(const std::vector<FileRange>& ranges, uint64_t first, uint64_t bytes) {
  for (const FileRange& r : ranges) {
    if (first >= r.offset && first + bytes <= r.offset + r.bytes) return true;
  }
  return false;
}

TEST(StrileArrays, EntriesAreWhatLibtiffReads) {
  const char* files[] = {
      "libtiff/quad-lzw-compat.tiff",    // big-endian strips
      "libtiff/rgb-3c-16b.tiff",         // big-endian, 16-bit samples
      "libtiff/quad-tile.jpg.tiff",      // little-endian tiles
      "libtiff/minisblack-1c-16b.tiff",  // big-endian
  };
  // BigTIFF, stripped and tiled.
  const TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : files) paths.push_back(std::string(OVLEN_CORPUS_DIR "/") + name);
  for (const bool tiles : {false, true}) {
    TiffImage image;
    image.width = 64;
    image.height = 64;
    image.rowsPerStrip = 4;
    image.tileWidth = image.tileLength = tiles ? 16 : 0;
    fillPattern(image);
    paths.push_back(dir.file(tiles ? "big-tiles.tif" : "big-strips.tif"));
    writeTiff(paths.back(), std::vector<TiffImage>{image}, TiffFormat::bigTiff);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = readBytes(path);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const bool bigEndian = file[0] == 'M';
    const StrileArrays arrays = strileArraysOf(tif, TIFFCurrentDirOffset(tif), tiled);
    const uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    ASSERT_GT(striles, 1u);
    ASSERT_NE(arrays.offsets.offset, 0u);
    ASSERT_NE(arrays.byteCounts.offset, 0u);
    EXPECT_EQ(arrays.offsets.count, striles);
    std::vector<uint32_t> all;
    for (uint32_t s = 0; s < striles; ++s) {
      EXPECT_EQ(entryAt(file, arrays.offsets, s, bigEndian), TIFFGetStrileOffset(tif, s));
      EXPECT_EQ(entryAt(file, arrays.byteCounts, s, bigEndian), TIFFGetStrileByteCount(tif, s));
      all.push_back(s);
    }
    TIFFClose(tif);
    // The last strile alone, and every one.
    for (const std::vector<uint32_t>& asked : {std::vector<uint32_t>{striles - 1}, all}) {
      const std::vector<FileRange> ranges = strileEntryRanges(arrays, asked, file.size());
      for (const uint32_t s : asked) {
        for (const StrileArray* a : {&arrays.offsets, &arrays.byteCounts}) {
          EXPECT_TRUE(covered(ranges, a->offset + uint64_t(s) * a->entryBytes, a->entryBytes));
        }
      }
    }
  }
}

}  // namespace
