// The general readers of tiled images: decode each tile that overlaps the
// region once (once per plane for separate planes) and place every region
// sample through the sample store.
#pragma once

#include <algorithm>

#include "describe/image_info.h"
#include "region/pixel_region.h"
#include "region/tile_geometry.h"

zuArray* readTiledContig(const ImageInfo& info, const PixelRegion& region);
zuArray* readTiledSeparate(const ImageInfo& info, const PixelRegion& region);

// The general path of the contiguous reader, without the fast-path attempt.
zuArray* readTiledContigGeneral(const ImageInfo& info, const PixelRegion& region);

void emitTileContig(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y,
                    const ImageInfo& info, const PixelRegion& region, const TileGeometry& geometry);
void emitTileSeparate(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y, uint16_t plane,
                      const ImageInfo& info, const PixelRegion& region,
                      const TileGeometry& geometry);

struct SampleBlock;

// The region's part of a decoded tile as a block for the typed block stores
// (region/sample_block_store.h): all samples of a pixel as planes for
// contiguous tiles, or one plane. False when the tile holds no region pixel,
// or too few rows for a block to pay off.
bool tileBlock(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y, size_t planes,
               uint16_t plane, const ImageInfo& info, const PixelRegion& region,
               const TileGeometry& g, SampleBlock& block);

// Calls visit(x, y) for every tile origin that overlaps the region, tile rows
// outer, in raster order.
template <typename Visit>
void forEachOverlappingTile(const ImageInfo& info, const PixelRegion& region, const TileGeometry& g,
                            Visit visit) {
  for (uint64_t y = 0; y < info.height; y += g.tileLength) {
    for (uint64_t x = 0; x < info.width; x += g.tileWidth) {
      if (tileIntersectsRegion(x, y, region, g)) {
        visit(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      }
    }
  }
}

// The region's columns inside one tile: the first on the stride, how many,
// and the output column of the first.
struct TileColumnRun {
  uint64_t colInTile;
  size_t outCol;
  size_t count;
};

inline TileColumnRun regionColumnsInTile(uint32_t x, const PixelRegion& region,
                                         const TileGeometry& g) {
  const uint64_t first = firstColumnOnStride(x, region);
  const uint64_t end = std::min<uint64_t>(uint64_t(x) + g.tileWidth, uint64_t(region.colStop) + 1);
  if (first >= end) return TileColumnRun{0, 0, 0};
  return TileColumnRun{first - x, outputColumnIndex(static_cast<uint32_t>(first), region),
                       static_cast<size_t>((end - 1 - first) / region.colIncr + 1)};
}

// The region's rows inside one tile, likewise.
struct TileRowRun {
  uint64_t rowInTile;
  size_t outRow;
  size_t count;
};

inline TileRowRun regionRowsInTile(uint32_t y, const PixelRegion& region, const TileGeometry& g) {
  const uint64_t first = firstRowOnStride(y, region);
  const uint64_t end = std::min<uint64_t>(uint64_t(y) + g.tileLength, uint64_t(region.rowStop) + 1);
  if (first >= end) return TileRowRun{0, 0, 0};
  return TileRowRun{first - y, outputRowIndex(static_cast<uint32_t>(first), region),
                    static_cast<size_t>((end - 1 - first) / region.rowIncr + 1)};
}

// Calls place(rowInTile, outRow) for every region row of the tile at
// (x, y). The walk starts on the region's stride and stops at the tile's
// edge or the region's stop, whichever comes first, so rows past the image's
// edge are never visited.
template <typename Place>
void forEachRegionRowInTile(uint32_t y, const PixelRegion& region, const TileGeometry& g,
                            Place place) {
  const uint64_t rowEnd = uint64_t(y) + g.tileLength;  // exclusive
  for (uint64_t row = firstRowOnStride(y, region); row < rowEnd && row <= region.rowStop;
       row += region.rowIncr) {
    place(row - y, outputRowIndex(static_cast<uint32_t>(row), region));
  }
}
