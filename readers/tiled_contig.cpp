/*
 * Fills the result array from tiles whose samples are interleaved, using one scratch buffer that
 * each decoded tile overwrites. A whole-image request may be met by a fast path; otherwise the
 * general reader walks the overlapping tiles and places each one either as a single block or row
 * by row through info.storeRow. Both placements take their columns from the same run helper, so
 * they agree on which pixels belong to the region.
 */
#include "describe/read_image.h"
#include "fastpaths/fast_paths.h"
#include "base/scratch_buffer.h"
#include "readers/tile_readers.h"
#include "region/sample_block_store.h"

void emitTileContig(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y,
                    const ImageInfo& info, const PixelRegion& region, const TileGeometry& g) {
  const TileColumnRun cols = regionColumnsInTile(x, region, g);
  if (cols.count == 0) return;
  const size_t spp = info.samplesPerPixel;
  void* out = zuGetData(result);
  forEachRegionRowInTile(y, region, g, [&](uint64_t rowInTile, size_t outRow) {
    const uint8_t* row = tile + rowInTile * g.tileRowBytes;
    for (size_t s = 0; s < spp; ++s) {
      // Source positions count samples, not pixels: with 3 samples per pixel, tile column 5 and
      // sample 2 start at 5 * 3 + 2 = 17, and a column increment of 2 steps 6 samples.
      info.storeRow(out, outputElementIndex(outRow, cols.outCol, s, region), region.outRows, row,
                    cols.colInTile * spp + s, uint64_t(region.colIncr) * spp, cols.count, info);
    }
  });
}

bool tileBlock(zuArray* result, const uint8_t* tile, uint32_t x, uint32_t y, size_t planes,
               uint16_t plane, const ImageInfo& info, const PixelRegion& region,
               const TileGeometry& g, SampleBlock& b) {
  const TileColumnRun cols = regionColumnsInTile(x, region, g);
  const TileRowRun rows = regionRowsInTile(y, region, g);
  // On false, b is left unset, so the caller must take the row path instead.
  if (cols.count == 0 || !placeAsBlock(rows.count)) return false;
  b = regionBlock(tile + rows.rowInTile * g.tileRowBytes, g.tileRowBytes, cols.colInTile,
                  rows.count, cols.count, planes, rows.outRow, cols.outCol, plane, result, info,
                  region);
  return true;
}

zuArray* readTiledContig(const ImageInfo& info, const PixelRegion& region) {
  // Depths such as 8, 16 and 1 qualify; 12 does not (12 % 8 = 4) and goes to the general reader.
  const bool wholeBytes = info.bitsPerSample % 8 == 0 || info.bitsPerSample == 1;
  if (isWholeImage(region, info) && wholeBytes) {
    // A null result means the fast path produced nothing, and the general reader starts afresh.
    if (zuArray* whole = readWholeTiledContig(info.tif)) return whole;
  }
  return readTiledContigGeneral(info, region);
}

zuArray* readTiledContigGeneral(const ImageInfo& info, const PixelRegion& region) {
  zuArray* result = allocateImageResult(region, info);
  const TileGeometry& g = *readTileGeometry(info.tif);
  ScratchBuffer buffer(g.tileBytes);
  if (!buffer.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:contig:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(g.tileBytes));
  }
  // Chosen once per image; when null, every tile goes through emitTileContig.
  const SampleBlockStoreFn storeBlock = sampleBlockStoreFor(info);
  forEachOverlappingTile(info, region, g, [&](uint32_t x, uint32_t y) {
    TIFFReadTile(info.tif, buffer.data(), x, y, 0, 0);
    SampleBlock block;
    if (storeBlock &&
        tileBlock(result, buffer.data(), x, y, info.samplesPerPixel, 0, info, region, g, block)) {
      storeBlock(block);
    } else {
      emitTileContig(result, buffer.data(), x, y, info, region, g);
    }
  });
  return result;
}
