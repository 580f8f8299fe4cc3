#include "describe/read_image.h"
#include "readers/scratch_buffer.h"
#include "readers/tile_readers.h"

void emitTileSeparate(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y, uint16_t plane,
                      const ImageInfo& info, const PixelRegion& region, const TileGeometry& g) {
  const SampleStoreFn store = info.storeSample;
  forEachRegionPixelInTile(
      x, y, region, g, [&](uint64_t rowInTile, uint64_t colInTile, size_t outRow, size_t outCol) {
        store(result, outputElementIndex(outRow, outCol, plane, region),
              tile + rowInTile * g.tileRowBytes, colInTile, info);
      });
}

zuArray* readTiledSeparate(const ImageInfo& info, const PixelRegion& region) {
  zuArray* result = allocateImageResult(region, info);
  const TileGeometry& g = *readTileGeometry(info.tif);
  ScratchBuffer buffer(g.tileBytes);
  if (!buffer.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:tiledSeparate:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", static_cast<long>(g.tileBytes));
  }
  forEachOverlappingTile(info, region, g, [&](uint32_t x, uint32_t y) {
    for (uint16_t plane = 0; plane < info.samplesPerPixel; ++plane) {
      TIFFReadTile(info.tif, buffer.data(), x, y, 0, plane);
      emitTileSeparate(result, buffer.data(), x, y, plane, info, region, g);
    }
  });
  return result;
}
