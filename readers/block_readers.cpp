#include "readers/block_readers.h"

#include <algorithm>

#include "base/messages.h"
#include "base/scratch_buffer.h"
#include "describe/read_image.h"
#include "gateway/worker_set.h"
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

BlockLayout layoutOf(const ImageInfo& info) {
  const bool separate = info.planarConfig == PLANARCONFIG_SEPARATE;
  if (info.isTiled) {
    return {info.tiles, true, separate,
            separate ? kTiledSeparateMemoryAllocation : kContigMemoryAllocation};
  }
  return {stripGrid(info), false, separate,
          separate ? kStrippedSeparateMemoryAllocation : kStrippedContigMemoryAllocation};
}

// The block loop's state for one walk: the read's, or one thread's band.
struct BlockRead {
  const ImageInfo& info;
  const PixelRegion& region;
  const BlockLayout& layout;
  TIFF* tif;  // the handle this walk decodes with
  void* out;  // the result's elements
  uint8_t* buffer;
  SampleBlockStoreFn storeBlock;
};

// One strip or tile of one plane, by its origin.
struct BlockVisit {
  uint64_t x;
  uint64_t y;
  uint16_t plane;
};

// The strip or tile the visit decodes.
uint64_t strileOf(const BlockRead& r, const BlockVisit& v) {
  if (r.layout.tiled) {
    return TIFFComputeTile(r.tif, static_cast<uint32_t>(v.x), static_cast<uint32_t>(v.y), 0,
                           v.plane);
  }
  return TIFFComputeStrip(r.tif, static_cast<uint32_t>(firstRowOnStride(v.y, r.region)), v.plane);
}

// Decodes the strip or tile of the visit into the buffer; false when libtiff
// could not. A block that fails to decode leaves in the buffer what libtiff
// left there, which the read on one thread places all the same.
bool decodeBlock(const BlockRead& r, const BlockVisit& v) {
  if (r.layout.tiled) {
    return TIFFReadTile(r.tif, r.buffer, static_cast<uint32_t>(v.x), static_cast<uint32_t>(v.y), 0,
                        v.plane) != -1;
  }
  // The strip holding the block's first region row. A strip that decodes
  // to fewer bytes than its rows hold leaves the rest of the buffer as it
  // was: that counts as a failure too.
  const tmsize_t decoded =
      TIFFReadEncodedStrip(r.tif, static_cast<uint32_t>(strileOf(r, v)), r.buffer,
                           static_cast<tmsize_t>(r.layout.grid.tileBytes));
  const uint64_t rows = std::min<uint64_t>(r.layout.grid.tileLength, r.info.height - v.y);
  return decoded >= 0 && uint64_t(decoded) >= rows * r.layout.grid.tileRowBytes;
}

// The one placement rule: the region's part of the decoded block, as a block
// when the block kernels take it, else row by row; gathered with the rows of
// the next strips when the accumulator is on.
void placeBlock(const BlockRead& r, const BlockVisit& v, RowAccumulator* gathered) {
  const TileGeometry& g = r.layout.grid;
  const TileColumnRun cols = regionColumnsInTile(v.x, r.region, g);
  const TileRowRun rows = regionRowsInTile(v.y, r.region, g);
  if (cols.count == 0 || rows.count == 0) return;
  const size_t planes = r.layout.separate ? 1 : r.info.samplesPerPixel;
  const SampleBlock block = regionBlock(r.buffer + rows.rowInTile * g.tileRowBytes, g.tileRowBytes,
                                        cols.colInTile, rows.count, cols.count, planes, rows.outRow,
                                        cols.outCol, v.plane, r.out, r.info, r.region);
  if (gathered && gathered->active()) {
    gathered->add(block);
  } else if (r.storeBlock && placeAsBlock(rows.count)) {
    r.storeBlock(block);
  } else {
    placeBlockRows(block);
  }
}

// Calls visit(v) for every strip or tile of every plane the read decodes, in
// the order of the read on one thread: strips plane by plane, so the region
// rows of consecutive strips can be gathered; tiles tile by tile, every
// plane of a tile in turn.
template <typename Visit>
void forEachVisit(const ImageInfo& info, const PixelRegion& region, const BlockLayout& layout,
                  Visit visit) {
  const uint16_t planes = layout.separate ? info.samplesPerPixel : 1;
  if (layout.tiled) {
    forEachRegionBlock(region, layout.grid, BlockRows::overlappingRegion,
                       [&](uint64_t x, uint64_t y) {
                         for (uint16_t p = 0; p < planes; ++p) visit(BlockVisit{x, y, p});
                       });
    return;
  }
  for (uint16_t p = 0; p < planes; ++p) {
    forEachRegionBlock(region, layout.grid, BlockRows::holdingRegionRows,
                       [&](uint64_t x, uint64_t y) {
                         visit(BlockVisit{x, y, p});
                       });
  }
}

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
  const BlockRead r{info,
                    region,
                    layout,
                    info.tif,
                    zuGetData(result),
                    buffer.data(),
                    sampleBlockStoreFor(info, region.order)};
  if (layout.tiled) {
    forEachVisit(info, region, layout, [&](const BlockVisit& v) {
      decodeBlock(r, v);
      placeBlock(r, v, nullptr);
    });
    return result;
  }
  // Strips plane by plane, each plane's rows gathered, then placed.
  const size_t planesPerStrip = layout.separate ? 1 : info.samplesPerPixel;
  const uint16_t planes = layout.separate ? info.samplesPerPixel : 1;
  for (uint16_t p = 0; p < planes; ++p) {
    RowAccumulator gathered(info, region, layout.grid.tileLength, planesPerStrip, result);
    forEachRegionBlock(region, layout.grid, BlockRows::holdingRegionRows,
                       [&](uint64_t x, uint64_t y) {
                         const BlockVisit v{x, y, p};
                         decodeBlock(r, v);
                         placeBlock(r, v, &gathered);
                       });
    gathered.flush();
  }
  return result;
}

}  // namespace

zuArray* readStrippedContig(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, layoutOf(info));
}

zuArray* readStrippedSeparate(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, layoutOf(info));
}

zuArray* readTiledContig(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, layoutOf(info));
}

zuArray* readTiledSeparate(const ImageInfo& info, const PixelRegion& region) {
  return readBlocks(info, region, layoutOf(info));
}

zuArray* readBlocksOnThreads(const ImageInfo& info, const PixelRegion& region, uint32_t threads) {
  const BlockLayout layout = layoutOf(info);
  std::vector<BlockVisit> visits;
  forEachVisit(info, region, layout, [&](const BlockVisit& v) { visits.push_back(v); });
  const uint64_t blockBytes = layout.grid.tileBytes;
  const size_t elementBytes = zuElementSizeOfClass(info.regionClass);
  const uint64_t resultBytes =
      resultBytesOf(region.outRows, region.outCols, info.samplesPerPixel, info.regionClass);
  const SampleBlockStoreFn storeBlock = sampleBlockStoreFor(info, region.order);
  return readOnWorkers(
      info, workerCount(info, threads, visits.size(), blockBytes * visits.size()),
      {static_cast<size_t>(blockBytes)}, resultBytes, visits.size(),
      lineRowsOf(elementBytes, region.order),
      [&](size_t i) { return regionRowsInTile(visits[i].y, region, layout.grid).outRow; },
      [&] { return allocateImageResult(region, info); },
      [&](WorkerSet& workers, size_t w, size_t first, size_t end, void* out) {
        const BlockRead r{info, region, layout, workers.tif(w), out, workers.buffer(w), storeBlock};
        for (size_t i = first; i < end; ++i) {
          if (!decodeBlock(r, visits[i])) return false;
          placeBlock(r, visits[i], nullptr);
        }
        releaseStrileRuns(workers, w, first, end, [&](size_t i) { return strileOf(r, visits[i]); });
        return true;
      });
}
