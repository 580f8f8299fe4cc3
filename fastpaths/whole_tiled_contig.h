// The pieces of the tiled whole-image path: every tile is decoded into a
// temporary array widened to whole tiles, one sample plane at a time as
// column runs, and the image part of that array becomes the result.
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
zuArray* createAlignedArray(const AlignedImageInfo& info);
bool readAlignedTiles(TIFF* tif, const AlignedImageInfo& info, const TileGeometry& g,
                      zuArray* aligned, const TileAlignedBounds& bounds);
void invertMinIsWhite(zuArray* image);
zuArray* cropToImage(zuArray* aligned, const AlignedImageInfo& info);
