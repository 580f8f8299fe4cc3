/*
 * Reads a whole tiled image with interleaved samples by decoding one tile at a time and copying
 * the part inside the image into the result. Tiles are numbered in raster order, and a range of
 * those numbers is the unit of work: the one-thread read takes the full range, and each worker
 * takes a part of it with its own handle and buffer. Sample width and inversion are resolved once
 * per range, outside the tile loop. The two entry points differ in how they treat a tile that
 * fails to decode.
 */
#include <algorithm>

#include "base/scratch_buffer.h"
#include "describe/read_image.h"
#include "fastpaths/fast_paths.h"
#include "gateway/worker_set.h"
#include "region/block_transpose.h"
#include "region/row_major_copy.h"

namespace {

uint64_t tilesAcross(const ImageInfo& info) {
  // Rounds up, so a partly filled last tile counts: width 100 with tiles of 32 gives 131 / 32 = 4.
  // The sum is done in 64 bits because it could pass 2^32 - 1.
  return (uint64_t(info.width) + info.tiles.tileWidth - 1) / info.tiles.tileWidth;
}

uint64_t tilesDown(const ImageInfo& info) {
  return (uint64_t(info.height) + info.tiles.tileLength - 1) / info.tiles.tileLength;
}

// Moves the part of one decoded tile that lies inside the image into the
// result, every plane in one pass; rows and columns of edge tiles past the
// image are never read.
template <typename T, typename Op>
void placeTile(const ImageInfo& info, ResultOrder order, uint64_t x, uint64_t y, const T* tile,
               T* image, Op op) {
  const TileGeometry& g = info.tiles;
  // The tile's corner must lie inside the image, or these unsigned subtractions would wrap. With
  // height 100 and tile length 32, the tile at y = 96 supplies 4 rows.
  const size_t rows = std::min<uint64_t>(g.tileLength, info.height - y);
  const size_t cols = std::min<uint64_t>(g.tileWidth, info.width - x);
  const size_t spp = info.samplesPerPixel;
  // Rows in the buffer are a full tile width apart even for edge tiles, so the step must not use
  // cols.
  const size_t tileRowElements = size_t(g.tileWidth) * spp;
  if (order == ResultOrder::rowMajor) {
    const size_t rowElements = size_t(info.width) * spp;
    copyToRowMajor(tile, RowMajorSource{ptrdiff_t(tileRowElements), spp, 1}, rows, cols, spp,
                   image + y * rowElements + x * spp, RowMajorTarget{rowElements, spp, 1}, op);
    return;
  }
  const size_t planeElements = size_t(info.height) * info.width;
  // The tile's first pixel goes to column x, row y of the first plane; the later planes follow
  // planeElements apart.
  transposePixelsToColumns(tile, tileRowElements, spp, spp, rows, cols, image + x * info.height + y,
                           info.height, planeElements, op);
}

// Tiles first to end - 1 in raster order, decoded with tif into buffer. The
// read on one thread places whatever a failed tile leaves in the buffer; a
// band on a thread of several stops there (strict), so the read starts again
// on one thread.
template <typename T, typename Op>
bool placeTilesAs(const ImageInfo& info, ResultOrder order, TIFF* tif, uint64_t first, uint64_t end,
                  uint8_t* buffer, T* image, Op op, bool strict) {
  const TileGeometry& g = info.tiles;
  const uint64_t across = tilesAcross(info);
  const T* tileSamples = reinterpret_cast<const T*>(buffer);
  for (uint64_t i = first; i < end; ++i) {
    // With 4 tiles across, each 32 by 32, tile 6 has its corner at x = 64, y = 32.
    const uint64_t x = i % across * g.tileWidth;
    const uint64_t y = i / across * g.tileLength;
    const bool decoded =
        TIFFReadTile(tif, buffer, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0) != -1;
    if (!decoded && strict) return false;
    placeTile(info, order, x, y, tileSamples, image, op);
  }
  return true;
}

bool placeTiles(const ImageInfo& info, ResultOrder order, TIFF* tif, uint64_t first, uint64_t end,
                uint8_t* buffer, void* out, bool strict) {
  // 32-bit floats are copied as bit patterns; everything else is treated as bytes, so no other
  // width may come here.
  if (info.bitsPerSample == 32) {
    return placeTilesAs(info, order, tif, first, end, buffer, static_cast<uint32_t*>(out),
                        KeepSample(), strict);
  }
  auto* bytes = static_cast<uint8_t*>(out);
  if (info.minIsWhiteMask) {
    return placeTilesAs(info, order, tif, first, end, buffer, bytes, InvertSample{255}, strict);
  }
  return placeTilesAs(info, order, tif, first, end, buffer, bytes, KeepSample(), strict);
}

zuArray* createTiledResult(const ImageInfo& info, ResultOrder order) {
  return createResultArray(info.height, info.width, info.samplesPerPixel, info.wholeImageClass,
                           order);
}

}  // namespace

zuArray* readWholeTiledContig(const ImageInfo& info, ResultOrder order) {
  zuArray* result = createTiledResult(info, order);
  ScratchBuffer tile(info.tiles.tileBytes);
  if (!tile.ok()) {
    zuDestroyArray(result);
    return nullptr;
  }
  // With strict false this call returns true whatever the tiles do, so its result carries no
  // information.
  placeTiles(info, order, info.tif, 0, tilesAcross(info) * tilesDown(info), tile.data(),
             zuGetData(result), false);
  return result;
}

zuArray* readWholeTiledContigOnThreads(const ImageInfo& info, ResultOrder order, uint32_t threads) {
  const uint64_t tiles = tilesAcross(info) * tilesDown(info);
  const size_t elementBytes = zuElementSizeOfClass(info.wholeImageClass);
  const uint64_t resultBytes =
      resultBytesOf(info.height, info.width, info.samplesPerPixel, info.wholeImageClass);
  const uint64_t across = tilesAcross(info);
  return readOnWorkers(
      info, workerCount(info, threads, tiles, tiles * info.tiles.tileBytes),
      {static_cast<size_t>(info.tiles.tileBytes)}, resultBytes, tiles,
      lineRowsOf(elementBytes, order), [&](size_t i) { return i / across * info.tiles.tileLength; },
      [&] { return createTiledResult(info, order); },
      [&](WorkerSet& workers, size_t w, size_t first, size_t end, void* out) {
        if (!placeTiles(info, order, workers.tif(w), first, end, workers.buffer(w), out, true)) {
          return false;
        }
        // Reached only after the whole range has been decoded and placed, so nothing released here
        // is still needed by this worker.
        workers.releaseStriles(w, first, end);
        return true;
      });
}
