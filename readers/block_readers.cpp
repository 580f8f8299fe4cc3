#include "readers/block_readers.h"

#include "base/messages.h"
#include "base/scratch_buffer.h"
#include "describe/read_image.h"
#include "readers/row_accumulator.h"
#include "region/block_walk.h"
#include "region/sample_block.h"

namespace {

// What differs between the four layouts.
struct BlockLayout {
  TileGeometry grid;
  bool tiled;
  bool separate;  // one decode per sample plane
  const Message& memoryError;
};

// The block loop's state for one read.
struct BlockRead {
  const ImageInfo& info;
  const PixelRegion& region;
  const BlockLayout& layout;
  zuArray* result;
  uint8_t* buffer;
  SampleBlockStoreFn storeBlock;
};

// Decodes the strip or tile at (x, y) of one plane into the buffer. A block
// that fails to decode leaves in the buffer what libtiff left there, which
// is placed all the same.
void decodeBlock(const BlockRead& r, uint64_t x, uint64_t y, uint16_t plane) {
  TIFF* tif = r.info.tif;
  if (r.layout.tiled) {
    TIFFReadTile(tif, r.buffer, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, plane);
    return;
  }
  // The strip holding the block's first region row.
  const uint32_t row = static_cast<uint32_t>(firstRowOnStride(y, r.region));
  TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, plane), r.buffer,
                       static_cast<tmsize_t>(r.layout.grid.tileBytes));
}

// The one placement rule: the region's part of the decoded block, as a block
// when the block kernels take it, else row by row; gathered with the rows of
// the next strips when the accumulator is on.
void placeBlock(const BlockRead& r, uint64_t x, uint64_t y, uint16_t plane,
                RowAccumulator* gathered) {
  const TileGeometry& g = r.layout.grid;
  const TileColumnRun cols = regionColumnsInTile(x, r.region, g);
  const TileRowRun rows = regionRowsInTile(y, r.region, g);
  if (cols.count == 0 || rows.count == 0) return;
  const size_t planes = r.layout.separate ? 1 : r.info.samplesPerPixel;
  const SampleBlock block = regionBlock(r.buffer + rows.rowInTile * g.tileRowBytes, g.tileRowBytes,
                                        cols.colInTile, rows.count, cols.count, planes, rows.outRow,
                                        cols.outCol, plane, r.result, r.info, r.region);
  if (gathered && gathered->active()) {
    gathered->add(block);
  } else if (r.storeBlock && placeAsBlock(rows.count)) {
    r.storeBlock(block);
  } else {
    placeBlockRows(block);
  }
}

// Strips are walked plane by plane, so the region rows of consecutive strips
// can be gathered; tiles tile by tile, every plane of a tile in turn.
// The strip readers take their buffer before the result, the tile readers
// after it, which decides which error a tight memory limit gives.
zuArray* readBlocks(const ImageInfo& info, const PixelRegion& region, const BlockLayout& layout) {
  zuArray* result = layout.tiled ? allocateImageResult(region, info) : nullptr;
  const uint64_t bufferSize = layout.grid.tileBytes;
  ScratchBuffer buffer(static_cast<size_t>(bufferSize));
  if (!buffer.ok()) {
    raiseMemoryAllocationError(layout.memoryError, bufferSize);
  }
  if (!result) result = allocateImageResult(region, info);
  const BlockRead r{info, region, layout, result, buffer.data(), sampleBlockStoreFor(info)};
  const uint16_t planes = layout.separate ? info.samplesPerPixel : 1;
  if (layout.tiled) {
    forEachRegionBlock(region, layout.grid, BlockRows::overlappingRegion,
                       [&](uint64_t x, uint64_t y) {
                         for (uint16_t p = 0; p < planes; ++p) {
                           decodeBlock(r, x, y, p);
                           placeBlock(r, x, y, p, nullptr);
                         }
                       });
    return result;
  }
  for (uint16_t p = 0; p < planes; ++p) {
    RowAccumulator gathered(info, region, layout.grid.tileLength,
                            layout.separate ? 1 : info.samplesPerPixel, result);
    forEachRegionBlock(region, layout.grid, BlockRows::holdingRegionRows,
                       [&](uint64_t x, uint64_t y) {
                         decodeBlock(r, x, y, p);
                         placeBlock(r, x, y, p, &gathered);
                       });
    gathered.flush();
  }
  return result;
}

}  // namespace

zuArray* readStrippedContig(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, {stripGrid(info), false, false, kStrippedContigMemoryAllocation});
}

zuArray* readStrippedSeparate(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region,
                    {stripGrid(info), false, true, kStrippedSeparateMemoryAllocation});
}

zuArray* readTiledContig(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, {info.tiles, true, false, kContigMemoryAllocation});
}

zuArray* readTiledSeparate(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, {info.tiles, true, true, kTiledSeparateMemoryAllocation});
}
