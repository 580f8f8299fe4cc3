#include "readers/rgba_readers.h"

#include <algorithm>

#include "base/messages.h"
#include "base/scratch_buffer.h"
#include "describe/read_image.h"
#include "gateway/worker_set.h"
#include "region/block_walk.h"

namespace {

struct RasterLayout {
  TileGeometry grid;
  bool tiled;
  const Message& memoryError;
};

size_t rgbaPlanesOf(const ImageInfo& info) {
  return std::min<size_t>(info.samplesPerPixel, 4);
}

// The uint8 result of outRows × outCols × min(samplesPerPixel, 4).
zuArray* allocateRgbaResult(const PixelRegion& region, const ImageInfo& info) {
  return createResultArray(region.outRows, region.outCols, rgbaPlanesOf(info), zuClassUint8,
                           region.order);
}

// The tile, or the strip, whose origin is (x, y).
uint32_t strileAt(TIFF* tif, bool tiled, uint64_t x, uint64_t y) {
  const auto x32 = static_cast<uint32_t>(x);
  const auto y32 = static_cast<uint32_t>(y);
  return tiled ? TIFFComputeTile(tif, x32, y32, 0, 0) : TIFFComputeStrip(tif, y32, 0);
}

// Decodes the block at (x, y) straight to RGB bytes; false when libjpeg
// could not, and the block is left to the RGBA reading.
bool decodeRgb(TIFF* tif, bool tiled, uint64_t x, uint64_t y, uint8_t* raster, size_t bytes) {
  const uint32_t strile = strileAt(tif, tiled, x, y);
  if (tiled) return TIFFReadEncodedTile(tif, strile, raster, tmsize_t(bytes)) != -1;
  return TIFFReadEncodedStrip(tif, strile, raster, tmsize_t(bytes)) != -1;
}

// Decodes the block at (x, y) by the RGBA reading into packed words,
// bottom-up, and returns the raster's rows (a whole tile, or the strip's
// rows), or 0 when libtiff could not.
size_t decodeRgba(TIFF* tif, const ImageInfo& info, const RasterLayout& l, uint64_t x, uint64_t y,
                  uint32_t* words) {
  const auto x32 = static_cast<uint32_t>(x);
  const auto y32 = static_cast<uint32_t>(y);
  if (l.tiled) return TIFFReadRGBATile(tif, x32, y32, words) ? l.grid.tileLength : 0;
  const bool ok = TIFFReadRGBAStrip(tif, y32, words) != 0;
  return ok ? static_cast<size_t>(std::min<uint64_t>(l.grid.tileLength, info.height - y)) : 0;
}

// One walk over the region's strips or tiles: the read's, or one thread's.
struct RasterWalk {
  const ImageInfo& info;
  const PixelRegion& region;
  const RasterLayout& l;
  TIFF* tif;
  uint8_t* raster;  // 4 bytes for every pixel of a strip or tile
  uint8_t* out;     // the result's elements
  bool rgb;         // libjpeg decodes straight to RGB bytes
};

// Decodes the block at (x, y) and places its region pixels. The read on one
// thread leaves a block that does not decode to RGB bytes to the RGBA
// reading, and places whatever that leaves; a thread of several stops
// (strict), and the read starts again on one thread.
bool placeRasterVisit(const RasterWalk& w, uint64_t x, uint64_t y, bool strict) {
  const TileGeometry& g = w.l.grid;
  const size_t rasterBytes = bufferBytes(4, g.tileWidth, g.tileLength);
  const TileColumnRun cols = regionColumnsInTile(x, w.region, g);
  const TileRowRun rows = regionRowsInTile(y, w.region, g);
  RasterBlock block;
  block.rows = rows.count;
  block.cols = cols.count;
  block.colIncr = w.region.colIncr;
  block.planes = rgbaPlanesOf(w.info);
  const bool rgbDecoded = w.rgb && decodeRgb(w.tif, w.l.tiled, x, y, w.raster, rasterBytes);
  if (w.rgb && !rgbDecoded && strict) return false;
  if (rgbDecoded) {
    block.pixelBytes = 3;
    block.firstPixel = w.raster + (rows.rowInTile * g.tileWidth + cols.colInTile) * 3;
    block.rowStep = static_cast<ptrdiff_t>(uint64_t(w.region.rowIncr) * g.tileWidth * 3);
  } else {
    auto* words = reinterpret_cast<uint32_t*>(w.raster);
    size_t rasterRows = decodeRgba(w.tif, w.info, w.l, x, y, words);
    if (rasterRows == 0) {
      if (strict) return false;
      // What libtiff left in the raster is placed, as a strip or tile of
      // its full size.
      rasterRows = w.l.tiled
                       ? g.tileLength
                       : static_cast<size_t>(std::min<uint64_t>(g.tileLength, w.info.height - y));
    }
    // The raster is bottom-up: its first row is the block's last.
    const uint64_t firstWord = (rasterRows - 1 - rows.rowInTile) * uint64_t(g.tileWidth);
    block.firstPixel = reinterpret_cast<const uint8_t*>(words + firstWord + cols.colInTile);
    block.rowStep = -static_cast<ptrdiff_t>(uint64_t(w.region.rowIncr) * g.tileWidth * 4);
  }
  if (block.rows == 0 || block.cols == 0) return true;
  const ResultStrides strides = resultStridesOf(w.region, block.planes);
  placeRasterBlock(block, w.out + elementIndexOf(strides, rows.outRow, cols.outCol, 0), strides);
  return true;
}

BlockRows blockRowsOf(const RasterLayout& l) {
  return l.tiled ? BlockRows::overlappingRegion : BlockRows::holdingRegionRows;
}

// Whether the handle now decodes straight to RGB bytes that fit the raster.
// The decoded size depends on the colour mode just chosen, so it is asked
// for now, not taken from the description.
bool decodesRgb(const ImageInfo& info, TIFF* tif, const RasterLayout& l) {
  const TileGeometry& g = l.grid;
  return decodeJpegAsRgb(info, tif) &&
         uint64_t(l.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) <=
             bufferBytes(3, g.tileWidth, g.tileLength);
}

zuArray* readRaster(const ImageInfo& info, const PixelRegion& region, const RasterLayout& l) {
  zuArray* result = allocateRgbaResult(region, info);
  const TileGeometry& g = l.grid;
  const size_t rasterBytes = bufferBytes(4, g.tileWidth, g.tileLength);
  ScratchBuffer raster(rasterBytes);
  if (!raster.ok()) {
    raiseMemoryAllocationError(l.memoryError, rasterBytes);
  }
  const RasterWalk walk{info,
                        region,
                        l,
                        info.tif,
                        raster.data(),
                        static_cast<uint8_t*>(zuGetData(result)),
                        decodesRgb(info, info.tif, l)};
  forEachRegionBlock(region, g, blockRowsOf(l),
                     [&](uint64_t x, uint64_t y) { placeRasterVisit(walk, x, y, false); });
  return result;
}

zuArray* readRasterOnThreads(const ImageInfo& info, const PixelRegion& region,
                             const RasterLayout& l, uint32_t threads) {
  const TileGeometry& g = l.grid;
  std::vector<std::pair<uint64_t, uint64_t>> visits;
  forEachRegionBlock(region, g, blockRowsOf(l),
                     [&](uint64_t x, uint64_t y) { visits.emplace_back(x, y); });
  const size_t rasterBytes = bufferBytes(4, g.tileWidth, g.tileLength);
  const uint64_t resultBytes =
      resultBytesOf(region.outRows, region.outCols, rgbaPlanesOf(info), zuClassUint8);
  const bool rgb = decodesRgb(info, info.tif, l);
  return readOnWorkers(
      info, workerCount(info, threads, visits.size(), uint64_t(rasterBytes) * visits.size()),
      {rasterBytes}, resultBytes, visits.size(), lineRowsOf(1, region.order),
      [&](size_t i) { return regionRowsInTile(visits[i].second, region, g).outRow; },
      [&] { return allocateRgbaResult(region, info); },
      [&](WorkerSet& workers, size_t w, size_t first, size_t end, void* out) {
        TIFF* tif = workers.tif(w);
        if (rgb && !decodesRgb(info, tif, l)) return false;
        const RasterWalk walk{info, region, l, tif, workers.buffer(w), static_cast<uint8_t*>(out),
                              rgb};
        for (size_t i = first; i < end; ++i) {
          if (!placeRasterVisit(walk, visits[i].first, visits[i].second, true)) return false;
        }
        releaseStrileRuns(workers, w, first, end, [&](size_t i) {
          return strileAt(tif, l.tiled, visits[i].first, visits[i].second);
        });
        return true;
      });
}

RasterLayout stripLayout(const ImageInfo& info) {
  return {TileGeometry{info.width, info.rowsPerStrip, 0, 0}, false, kRgbaStripMemoryAllocation};
}

RasterLayout tileLayout(const ImageInfo& info) {
  return {info.tiles, true, kRgbaTileMemoryAllocation};
}

}  // namespace

zuArray* readStrippedRgba(const ImageInfo& info, const PixelRegion& region) {
  return readRaster(info, region, stripLayout(info));
}

zuArray* readTiledRgba(const ImageInfo& info, const PixelRegion& region) {
  return readRaster(info, region, tileLayout(info));
}

zuArray* readRgbaOnThreads(const ImageInfo& info, const PixelRegion& region, uint32_t threads) {
  return readRasterOnThreads(info, region, info.isTiled ? tileLayout(info) : stripLayout(info),
                             threads);
}
