// The walk over the strips or tiles a region touches, and the region's rows
// and columns inside each. A strip is walked as a tile as wide as the image.
#pragma once

#include <algorithm>
#include <cstdint>

#include "describe/image_info.h"
#include "region/pixel_region.h"

// The strips of a stripped image as a grid of blocks: the image's width,
// rowsPerStrip rows, stripBytes each.
inline TileGeometry stripGrid(const ImageInfo& info) {
  return TileGeometry{info.width, info.rowsPerStrip, info.stripBytes, info.stripRowBytes};
}

// The region's columns inside one block: the first on the stride, how many,
// and the output column of the first.
struct TileColumnRun {
  uint64_t colInTile;
  size_t outCol;
  size_t count;
};

inline TileColumnRun regionColumnsInTile(uint64_t x, const PixelRegion& region,
                                         const TileGeometry& g) {
  const uint64_t first = firstColumnOnStride(x, region);
  const uint64_t end = std::min<uint64_t>(x + g.tileWidth, uint64_t(region.colStop) + 1);
  if (first >= end) return TileColumnRun{0, 0, 0};
  return TileColumnRun{first - x, outputColumnIndex(static_cast<uint32_t>(first), region),
                       static_cast<size_t>((end - 1 - first) / region.colIncr + 1)};
}

// The region's rows inside one block, likewise.
struct TileRowRun {
  uint64_t rowInTile;
  size_t outRow;
  size_t count;
};

inline TileRowRun regionRowsInTile(uint64_t y, const PixelRegion& region, const TileGeometry& g) {
  const uint64_t first = firstRowOnStride(y, region);
  const uint64_t end = std::min<uint64_t>(y + g.tileLength, uint64_t(region.rowStop) + 1);
  if (first >= end) return TileRowRun{0, 0, 0};
  return TileRowRun{first - y, outputRowIndex(static_cast<uint32_t>(first), region),
                    static_cast<size_t>((end - 1 - first) / region.rowIncr + 1)};
}

// Which rows of blocks a walk visits. Strips are decoded only where they hold
// a region row; tiles wherever they overlap the region's bounding rectangle.
enum class BlockRows { holdingRegionRows, overlappingRegion };

// Calls visit(x, y) for the origin of every block the walk visits, in raster
// order: rows of blocks outer, from the region's first row to its stop.
template <typename Visit>
void forEachRegionBlock(const PixelRegion& region, const TileGeometry& g, BlockRows which,
                        Visit visit) {
  const uint64_t firstX = region.colStart / g.tileWidth * uint64_t(g.tileWidth);
  uint64_t y = region.rowStart / g.tileLength * uint64_t(g.tileLength);
  while (y <= region.rowStop) {
    for (uint64_t x = firstX; x <= region.colStop; x += g.tileWidth) visit(x, y);
    uint64_t next = y + g.tileLength;
    if (which == BlockRows::holdingRegionRows) {
      const uint64_t row = firstRowOnStride(next, region);
      if (row > region.rowStop) break;
      next = row / g.tileLength * uint64_t(g.tileLength);
    }
    y = next;
  }
}
