// The tile layout of a tiled directory.
#pragma once

#include <cstdint>

#include "describe/image_info.h"
#include "region/pixel_region.h"

struct TileGeometry {
  uint32_t tileWidth;
  uint32_t tileLength;
  uint64_t tileBytes;     // what one TIFFReadTile fills
  uint64_t tileRowBytes;  // one tile row; rows start on byte boundaries
};

// Reads TileWidth, TileLength and the tile sizes of the current directory.
TileGeometry* readTileGeometry(TIFF* tif);

// True when the tile at (x, y) overlaps the region's bounding rectangle; the
// stride is not considered.
bool tileIntersectsRegion(uint64_t x, uint64_t y, const PixelRegion& region,
                          const TileGeometry& geometry);
