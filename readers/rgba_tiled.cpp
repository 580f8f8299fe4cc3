#include <algorithm>

#include "readers/rgba_readers.h"
#include "readers/scratch_buffer.h"
#include "readers/tile_readers.h"

zuArray* readTiledRgba(const ImageInfo& info, const PixelRegion& region) {
  zuArray* result = allocateRgbaResult(region, info);
  const size_t planes = std::min<size_t>(info.samplesPerPixel, 4);
  auto* out = static_cast<uint8_t*>(zuGetData(result));
  const TileGeometry& g = *readTileGeometry(info.tif);
  const size_t rasterBytes = bufferBytes(4, g.tileWidth, g.tileLength);
  ScratchBuffer raster(rasterBytes);
  if (!raster.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:rgbaTile:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(rasterBytes));
  }
  auto* words = reinterpret_cast<uint32_t*>(raster.data());
  forEachOverlappingTile(info, region, g, [&](uint32_t x, uint32_t y) {
    TIFFReadRGBATile(info.tif, x, y, words);
    // The raster always holds a whole tile, bottom-up.
    const TileColumnRun cols = regionColumnsInTile(x, region, g);
    forEachRegionRowInTile(y, region, g, [&](uint64_t rowInTile, size_t outRow) {
      const uint32_t* rasterRow = words + (g.tileLength - 1 - rowInTile) * g.tileWidth;
      for (size_t k = 0; k < cols.count; ++k) {
        storeRgbaPixel(out, outRow, cols.outCol + k, planes,
                       rasterRow[cols.colInTile + k * region.colIncr], region);
      }
    });
  });
  return result;
}
