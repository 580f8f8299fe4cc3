// The pieces of the tiled whole-image path: every tile is decoded once, and
// each of its sample planes is transposed into column runs and copied straight
// into the image result; the parts of edge tiles past the image are skipped.
#pragma once

#include <cstdint>

#include "fastpaths/fast_paths.h"
#include "region/tile_geometry.h"

struct AlignedImageInfo {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint16_t samplesPerPixel;
  uint16_t bitsPerSample;
  uint16_t photometric;
  uint16_t compression;
  uint8_t isTiled;
  uint64_t alignedRows;  // 64-bit: whole tiles may reach past 2^32 - 1
  uint64_t alignedCols;
  uint16_t sampleFormat;
  uint16_t planarConfig;
};

struct TileAlignedBounds {
  uint64_t colFirst;
  uint64_t colLast;
  uint64_t rowFirst;
  uint64_t rowLast;
};

void readAlignedImageInfo(TIFF* tif, AlignedImageInfo& info);
void computeTileAlignedBounds(const AlignedImageInfo& info, const TileGeometry& g,
                              TileAlignedBounds& bounds);
// The image result [height, width, samplesPerPixel]: uint8 or int8 for 8-bit
// samples, single for 32-bit floating point.
zuArray* createTiledResult(const AlignedImageInfo& info);
// Decodes every tile of the aligned bounds into the result; false when a
// buffer cannot be had.
bool readAlignedTiles(TIFF* tif, const AlignedImageInfo& info, const TileGeometry& g,
                      zuArray* result, const TileAlignedBounds& bounds);
void invertMinIsWhite(zuArray* image);
