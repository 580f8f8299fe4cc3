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
    // The raster always holds a whole tile, bottom-up. Each plane is written
    // down the result's columns, so the stores run through consecutive bytes.
    const TileColumnRun cols = regionColumnsInTile(x, region, g);
    const TileRowRun rows = regionRowsInTile(y, region, g);
    const size_t rowStep = size_t(region.rowIncr) * g.tileWidth;
    const size_t firstWord = (g.tileLength - 1 - rows.rowInTile) * size_t(g.tileWidth);
    for (size_t s = 0; s < planes; ++s) {
      const unsigned shift = unsigned(8 * s);
      for (size_t k = 0; k < cols.count; ++k) {
        uint8_t* dst = out + outputElementIndex(rows.outRow, cols.outCol + k, s, region);
        const uint32_t* column = words + firstWord + cols.colInTile + k * region.colIncr;
        for (size_t i = 0; i < rows.count; ++i) {
          dst[i] = static_cast<uint8_t>(column[-static_cast<ptrdiff_t>(i * rowStep)] >> shift);
        }
      }
    }
  });
  return result;
}
