#include "readers/rgba_readers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/call_trace.h"
#include "base/messages.h"
#include "base/scratch_buffer.h"
#include "base/tiff_errors.h"
#include "parallel/read_on_workers.h"
#include "readers/damaged_block.h"
#include "readers/strile_at.h"
#include "region/block_grid.h"

namespace {

struct RasterLayout {
  BlockGrid grid;
  bool tiled;
  const Message& memoryError;
};

RasterLayout rasterLayoutOf(const ImageInfo& info) {
  if (info.isTiled) return {info.tiles, true, kRgbaTileMemoryAllocation};
  return {BlockGrid{info.width, info.rowsPerStrip, 0, 0}, false, kRgbaStripMemoryAllocation};
}

size_t rasterBytesOf(const RasterLayout& l) {
  return bufferBytes(4, l.grid.width, l.grid.length);
}

// Decodes the block at (x, y) straight to RGB bytes; false when libjpeg
// could not, and the block is left to the RGBA reading.
bool decodeRgb(TIFF* tif, bool tiled, uint64_t x, uint64_t y, uint8_t* raster, size_t bytes) {
  const TraceSpan traced(TraceSum::decode);
  const uint32_t strile = strileAt(tif, tiled, x, y);
  if (tiled) return TIFFReadEncodedTile(tif, strile, raster, tmsize_t(bytes)) != -1;
  return TIFFReadEncodedStrip(tif, strile, raster, tmsize_t(bytes)) != -1;
}

// Decodes the block at (x, y) by the RGBA reading into packed words,
// bottom-up, and returns the raster's rows (a whole tile, or the strip's
// rows), or 0 when libtiff could not.
size_t decodeRgba(TIFF* tif, const ImageInfo& info, const RasterLayout& l, uint64_t x, uint64_t y,
                  uint32_t* words) {
  const TraceSpan traced(TraceSum::decode);
  const auto x32 = static_cast<uint32_t>(x);
  const auto y32 = static_cast<uint32_t>(y);
  if (l.tiled) return TIFFReadRGBATile(tif, x32, y32, words) ? l.grid.length : 0;
  const bool ok = TIFFReadRGBAStrip(tif, y32, words) != 0;
  return ok ? static_cast<size_t>(std::min<uint64_t>(l.grid.length, info.height - y)) : 0;
}

// One walk over the region's strips or tiles: the read's, or one thread's.
struct RasterWalk {
  const ImageInfo& info;
  const ReadPlan& plan;
  const RasterLayout& l;
  TIFF* tif;
  uint8_t* raster;  // 4 bytes for every pixel of a strip or tile
  uint8_t* out;     // the result's elements
  bool rgb;         // libjpeg decodes straight to RGB bytes
};

// Decodes the block at (x, y) and places its region pixels. The read on one
// thread leaves a block that does not decode to RGB bytes to the RGBA
// reading; a block that does not come out whole there either fails the
// read, or is placed as zeros. A thread of several stops (strict) at either
// failure, and the read starts again on one thread.
bool placeRasterVisit(const RasterWalk& w, uint64_t x, uint64_t y, bool strict) {
  if (!strict) zuCheckInterrupt();  // on the calling thread: Ctrl-C ends the read here
  const BlockGrid& g = w.l.grid;
  const size_t rasterBytes = rasterBytesOf(w.l);
  const BlockColumnRun cols = regionColumnsInBlock(x, w.plan.region, g);
  const BlockRowRun rows = regionRowsInBlock(y, w.plan.region, g);
  RasterBlock block;
  block.rows = rows.count;
  block.cols = cols.count;
  block.colIncr = w.plan.region.colIncr;
  block.planes = w.plan.layout.planes;
  const uint32_t strile = strileAt(w.tif, w.l.tiled, x, y);
  const bool inFile = startBlockDecode(w.tif, w.info, strile);
  const bool rgbDecoded =
      w.rgb && inFile &&
      blockDecodedWhole(decodeRgb(w.tif, w.l.tiled, x, y, w.raster, rasterBytes));
  if (w.rgb && !rgbDecoded && strict) return false;
  if (rgbDecoded) {
    block.pixelBytes = 3;
    block.firstPixel = w.raster + (rows.rowInBlock * g.width + cols.colInBlock) * 3;
    block.rowStep = static_cast<ptrdiff_t>(uint64_t(w.plan.region.rowIncr) * g.width * 3);
  } else {
    auto* words = reinterpret_cast<uint32_t*>(w.raster);
    if (inFile) markTiffErrors();  // the RGBA reading's errors, not those of the RGB attempt
    size_t rasterRows = inFile ? decodeRgba(w.tif, w.info, w.l, x, y, words) : 0;
    if (rasterRows == 0 || !blockDecodedWhole(true)) {
      if (strict) return false;
      settleDamagedBlock(w.tif, w.info, w.plan, BlockPlace{strile, x, y, 0}, nullptr, w.raster,
                         rasterBytes);
    }
    if (rasterRows == 0) {
      rasterRows = w.l.tiled ? g.length
                             : static_cast<size_t>(std::min<uint64_t>(g.length, w.info.height - y));
    }
    // The raster is bottom-up: its first row is the block's last.
    const uint64_t firstWord = (rasterRows - 1 - rows.rowInBlock) * uint64_t(g.width);
    block.firstPixel = reinterpret_cast<const uint8_t*>(words + firstWord + cols.colInBlock);
    block.rowStep = -static_cast<ptrdiff_t>(uint64_t(w.plan.region.rowIncr) * g.width * 4);
  }
  if (block.rows == 0 || block.cols == 0) return true;
  const ResultLayout& layout = w.plan.layout;
  placeRasterBlock(block, w.out + elementIndexOf(layout.strides, rows.outRow, cols.outCol, 0),
                   layout);
  return true;
}

BlockRows blockRowsOf(const RasterLayout& l) {
  return l.tiled ? BlockRows::overlappingRegion : BlockRows::holdingRegionRows;
}

// Whether the handle now decodes straight to RGB bytes that fit the raster.
// The decoded size depends on the colour mode just chosen, so it is asked
// for now, not taken from the description.
bool decodesRgb(const ImageInfo& info, TIFF* tif, const RasterLayout& l) {
  const BlockGrid& g = l.grid;
  return decodeJpegAsRgb(info, tif) &&
         uint64_t(l.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) <=
             bufferBytes(3, g.width, g.length);
}

// libtiff's RGBA reading takes an uncompressed tile only from a raw buffer
// of exactly the tile's size, and the buffers libtiff makes for a file it
// does not map are rounded up to 1 KiB: every tile of another size would
// fail. Such a handle is lent a raw buffer of the exact size for the walk.
size_t exactRawBytesOf(const ImageInfo& info, TIFF* tif) {
  return info.isTiled && info.compression == COMPRESSION_NONE ? size_t(TIFFTileSize64(tif)) : 0;
}

// Lends the handle the buffer for the lifetime of the scope, then gives it
// one of libtiff's own again.
class LentRawBuffer {
 public:
  LentRawBuffer(TIFF* tif, uint8_t* buffer, size_t bytes) : tif_(bytes ? tif : nullptr) {
    if (tif_) TIFFReadBufferSetup(tif_, buffer, tmsize_t(bytes));
  }
  ~LentRawBuffer() {
    if (tif_) TIFFReadBufferSetup(tif_, nullptr, 1);
  }
  LentRawBuffer(const LentRawBuffer&) = delete;
  LentRawBuffer& operator=(const LentRawBuffer&) = delete;

 private:
  TIFF* tif_;
};

// The visits of a read on workers, listed once.
class RasterChunks : public ChunkReader {
 public:
  RasterChunks(const ImageInfo& info, const ReadPlan& plan, bool rgb, size_t rawBytes)
      : info_(info), plan_(plan), l_(rasterLayoutOf(info)), rgb_(rgb), rawBytes_(rawBytes) {
    forEachRegionBlock(plan.region, l_.grid, blockRowsOf(l_),
                       [&](uint64_t x, uint64_t y) { visits_.emplace_back(x, y); });
  }

  size_t pieces() const override { return visits_.size(); }
  size_t firstRowOf(size_t i) const override {
    return regionRowsInBlock(visits_[i].second, plan_.region, l_.grid).outRow;
  }
  std::vector<size_t> scratchBytes() const override {
    if (rawBytes_) return {rasterBytesOf(l_), rawBytes_};
    return {rasterBytesOf(l_)};
  }
  bool readChunk(WorkerSet& workers, size_t w, size_t first, size_t end, void* out) const override {
    TIFF* tif = workers.tif(w);
    const LentRawBuffer raw(tif, rawBytes_ ? workers.buffer(w, 1) : nullptr, rawBytes_);
    if (rgb_ && !decodesRgb(info_, tif, l_)) return false;
    const RasterWalk walk{info_, plan_, l_, tif, workers.buffer(w), static_cast<uint8_t*>(out),
                          rgb_};
    for (size_t i = first; i < end; ++i) {
      if (!placeRasterVisit(walk, visits_[i].first, visits_[i].second, true)) return false;
    }
    return true;
  }

 private:
  const ImageInfo& info_;
  const ReadPlan& plan_;
  RasterLayout l_;
  bool rgb_;
  size_t rawBytes_;
  std::vector<std::pair<uint64_t, uint64_t>> visits_;
};

}  // namespace

zuArray* readRaster(TIFF* tif, const ImageInfo& info, const ReadPlan& plan) {
  zuArray* result = createResult(plan);
  const RasterLayout l = rasterLayoutOf(info);
  const size_t rasterBytes = rasterBytesOf(l);
  ScratchBuffer raster(rasterBytes);
  if (!raster.ok()) {
    raiseMemoryAllocationError(l.memoryError, rasterBytes);
  }
  const size_t rawBytes = exactRawBytesOf(info, tif);
  std::optional<ScratchBuffer> rawBuffer;
  if (rawBytes) {
    rawBuffer.emplace(rawBytes);
    if (!rawBuffer->ok()) raiseMemoryAllocationError(l.memoryError, rawBytes);
  }
  const LentRawBuffer raw(tif, rawBuffer ? rawBuffer->data() : nullptr, rawBytes);
  const RasterWalk walk{info,
                        plan,
                        l,
                        tif,
                        raster.data(),
                        static_cast<uint8_t*>(zuGetData(result)),
                        decodesRgb(info, tif, l)};
  forEachRegionBlock(plan.region, l.grid, blockRowsOf(l),
                     [&](uint64_t x, uint64_t y) { placeRasterVisit(walk, x, y, false); });
  return result;
}

zuArray* readRasterOnWorkers(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                             const HandleOpener& opener) {
  return readOnWorkers(plan, opener,
                       RasterChunks(info, plan, decodesRgb(info, tif, rasterLayoutOf(info)),
                                    exactRawBytesOf(info, tif)));
}

ReadLoad rasterReadLoad(const ImageInfo& info, const PixelRegion& region) {
  const RasterLayout l = rasterLayoutOf(info);
  size_t visits = 0;
  forEachRegionBlock(region, l.grid, blockRowsOf(l), [&](uint64_t, uint64_t) { ++visits; });
  return ReadLoad{visits, uint64_t(rasterBytesOf(l)) * visits};
}
