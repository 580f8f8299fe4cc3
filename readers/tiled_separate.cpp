/*
 * Fills the result from tiles that each hold a single sample plane. At each overlapping tile
 * origin the planes are decoded in turn into one shared buffer, so a plane has to be placed before
 * the next decode overwrites it. Placement goes through the block store where there is one and
 * tileBlock accepts the tile, and otherwise row by row.
 */
#include "describe/read_image.h"
#include "base/scratch_buffer.h"
#include "readers/tile_readers.h"
#include "region/sample_block_store.h"

void emitTileSeparate(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y, uint16_t plane,
                      const ImageInfo& info, const PixelRegion& region, const TileGeometry& g) {
  const TileColumnRun cols = regionColumnsInTile(x, region, g);
  if (cols.count == 0) return;
  void* out = zuGetData(result);
  forEachRegionRowInTile(y, region, g, [&](uint64_t rowInTile, size_t outRow) {
    // The tile has one sample per pixel, so column and increment are used unscaled: column 5 with
    // increment 2 reads samples 5, 7, 9. The plane affects only the destination index.
    info.storeRow(out, outputElementIndex(outRow, cols.outCol, plane, region), region.outRows,
                  tile + rowInTile * g.tileRowBytes, cols.colInTile, region.colIncr, cols.count,
                  info);
  });
}

zuArray* readTiledSeparate(const ImageInfo& info, const PixelRegion& region) {
  zuArray* result = allocateImageResult(region, info);
  const TileGeometry& g = *readTileGeometry(info.tif);
  ScratchBuffer buffer(g.tileBytes);
  if (!buffer.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:tiledSeparate:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(g.tileBytes));
  }
  const SampleBlockStoreFn storeBlock = sampleBlockStoreFor(info);
  forEachOverlappingTile(info, region, g, [&](uint32_t x, uint32_t y) {
    for (uint16_t plane = 0; plane < info.samplesPerPixel; ++plane) {
      TIFFReadTile(info.tif, buffer.data(), x, y, 0, plane);
      SampleBlock block;
      // The plane count is 1 because the buffer holds just this plane; the plane argument selects
      // where it lands in the result.
      if (storeBlock && tileBlock(result, buffer.data(), x, y, 1, plane, info, region, g, block)) {
        storeBlock(block);
      } else {
        emitTileSeparate(result, buffer.data(), x, y, plane, info, region, g);
      }
    }
  });
  return result;
}
