// The strips or tiles of an image as one grid of blocks, the walk over the
// blocks a region touches, and the region's rows and columns inside each. A
// strip is a block as wide as the image.
#pragma once

#include <algorithm>
#include <cstdint>

#include "region/pixel_region.h"

struct BlockGrid {
  uint32_t width;     // pixels of one block's row
  uint32_t length;    // rows of one block
  uint64_t bytes;     // what decoding one block fills
  uint64_t rowBytes;  // one decoded row; rows start on byte boundaries
};

// The region's columns inside one block: the first on the stride, how many,
// and the output column of the first.
struct BlockColumnRun {
  uint64_t colInBlock;
  size_t outCol;
  size_t count;
};

inline BlockColumnRun regionColumnsInBlock(uint64_t x, const PixelRegion& region,
                                           const BlockGrid& g) {
  const uint64_t first = firstColumnOnStride(x, region);
  const uint64_t end = std::min<uint64_t>(x + g.width, uint64_t(region.colStop) + 1);
  if (first >= end) return BlockColumnRun{0, 0, 0};
  return BlockColumnRun{first - x, outputColumnIndex(static_cast<uint32_t>(first), region),
                        static_cast<size_t>((end - 1 - first) / region.colIncr + 1)};
}

// The region's rows inside one block, likewise.
struct BlockRowRun {
  uint64_t rowInBlock;
  size_t outRow;
  size_t count;
};

inline BlockRowRun regionRowsInBlock(uint64_t y, const PixelRegion& region, const BlockGrid& g) {
  const uint64_t first = firstRowOnStride(y, region);
  const uint64_t end = std::min<uint64_t>(y + g.length, uint64_t(region.rowStop) + 1);
  if (first >= end) return BlockRowRun{0, 0, 0};
  return BlockRowRun{first - y, outputRowIndex(static_cast<uint32_t>(first), region),
                     static_cast<size_t>((end - 1 - first) / region.rowIncr + 1)};
}

// Which rows of blocks a walk visits. Strips are decoded only where they hold
// a region row; tiles wherever they overlap the region's bounding rectangle.
enum class BlockRows { holdingRegionRows, overlappingRegion };

// Calls visit(x, y) for the origin of every block the walk visits, in raster
// order: rows of blocks outer, from the region's first row to its stop.
template <typename Visit>
void forEachRegionBlock(const PixelRegion& region, const BlockGrid& g, BlockRows which,
                        Visit visit) {
  const uint64_t firstX = region.colStart / g.width * uint64_t(g.width);
  uint64_t y = region.rowStart / g.length * uint64_t(g.length);
  while (y <= region.rowStop) {
    for (uint64_t x = firstX; x <= region.colStop; x += g.width) visit(x, y);
    uint64_t next = y + g.length;
    if (which == BlockRows::holdingRegionRows) {
      const uint64_t row = firstRowOnStride(next, region);
      if (row > region.rowStop) break;
      next = row / g.length * uint64_t(g.length);
    }
    y = next;
  }
}
