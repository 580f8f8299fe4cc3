// The general readers of tiled images: decode each tile that overlaps the
// region once (once per plane for separate planes) and place every region
// sample through the sample store.
#pragma once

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

// Calls place(rowInTile, colInTile, outRow, outCol) for every region pixel of
// the tile at (x, y), rows outer. The walk starts on the region's stride and
// stops at the tile's edge or the region's stop, whichever comes first, so
// pixels past the image's edge are never visited.
template <typename Place>
void forEachRegionPixelInTile(uint32_t x, uint32_t y, const PixelRegion& region,
                              const TileGeometry& g, Place place) {
  const uint64_t rowEnd = uint64_t(y) + g.tileLength;  // exclusive
  const uint64_t colEnd = uint64_t(x) + g.tileWidth;
  const uint64_t firstCol = firstColumnOnStride(x, region);
  for (uint64_t row = firstRowOnStride(y, region); row < rowEnd && row <= region.rowStop;
       row += region.rowIncr) {
    const size_t outRow = outputRowIndex(static_cast<uint32_t>(row), region);
    for (uint64_t col = firstCol; col < colEnd && col <= region.colStop; col += region.colIncr) {
      place(row - y, col - x, outRow, outputColumnIndex(static_cast<uint32_t>(col), region));
    }
  }
}
