// The strips or tiles of every plane a read of a region decodes, in the
// order of the read on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "describe/image_info.h"
#include "region/block_grid.h"
#include "region/pixel_region.h"

// One strip or tile of one plane, by its origin.
struct BlockVisit {
  uint64_t x;
  uint64_t y;
  uint16_t plane;
};

// The sample planes one decoded block holds: every sample of a pixel, or the
// one plane of a separate image's block.
inline size_t planesPerBlockOf(const ImageInfo& info) {
  return info.planarConfig == PLANARCONFIG_SEPARATE ? 1 : info.samplesPerPixel;
}

// Calls visit(v) for every strip or tile of every plane the read decodes:
// strips plane by plane, so the region rows of consecutive strips can be
// gathered; tiles tile by tile, every plane of a tile in turn.
template <typename Visit>
void forEachVisit(const ImageInfo& info, const PixelRegion& region, Visit visit) {
  const uint16_t planes = separatePlanesOf(info);
  const BlockGrid grid = blockGridOf(info);
  if (info.isTiled) {
    forEachRegionBlock(region, grid, BlockRows::overlappingRegion, [&](uint64_t x, uint64_t y) {
      for (uint16_t p = 0; p < planes; ++p) visit(BlockVisit{x, y, p});
    });
    return;
  }
  for (uint16_t p = 0; p < planes; ++p) {
    forEachRegionBlock(region, grid, BlockRows::holdingRegionRows, [&](uint64_t x, uint64_t y) {
      visit(BlockVisit{x, y, p});
    });
  }
}
