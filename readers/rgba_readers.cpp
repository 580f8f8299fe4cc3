#include "readers/rgba_readers.h"

#include <algorithm>

#include "base/messages.h"
#include "base/scratch_buffer.h"
#include "region/block_walk.h"

namespace {

struct RasterLayout {
  TileGeometry grid;
  bool tiled;
  const Message& memoryError;
};

// The uint8 result [outRows, outCols, min(samplesPerPixel, 4)].
zuArray* allocateRgbaResult(const PixelRegion& region, const ImageInfo& info) {
  const size_t dims[3] = {region.outRows, region.outCols,
                          std::min<size_t>(info.samplesPerPixel, 4)};
  return zuCreateUninitNumericArray(3, dims, zuClassUint8, zuReal);
}

// Decodes the block at (x, y) straight to RGB bytes; false when libjpeg
// could not, and the block is left to the RGBA reading.
bool decodeRgb(TIFF* tif, bool tiled, uint64_t x, uint64_t y, uint8_t* raster, size_t bytes) {
  const auto x32 = static_cast<uint32_t>(x);
  const auto y32 = static_cast<uint32_t>(y);
  if (tiled) {
    return TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x32, y32, 0, 0), raster,
                               tmsize_t(bytes)) != -1;
  }
  return TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y32, 0), raster, tmsize_t(bytes)) != -1;
}

// Decodes the block at (x, y) by the RGBA reading into packed words,
// bottom-up, and returns the raster's rows: a whole tile, or the strip's rows.
size_t decodeRgba(const ImageInfo& info, const RasterLayout& l, uint64_t x, uint64_t y,
                  uint32_t* words) {
  const auto x32 = static_cast<uint32_t>(x);
  const auto y32 = static_cast<uint32_t>(y);
  if (l.tiled) {
    TIFFReadRGBATile(info.tif, x32, y32, words);
    return l.grid.tileLength;
  }
  TIFFReadRGBAStrip(info.tif, y32, words);
  return static_cast<size_t>(std::min<uint64_t>(l.grid.tileLength, info.height - y));
}

zuArray* readRaster(const ImageInfo& info, const PixelRegion& region, const RasterLayout& l) {
  zuArray* result = allocateRgbaResult(region, info);
  const size_t planes = std::min<size_t>(info.samplesPerPixel, 4);
  auto* out = static_cast<uint8_t*>(zuGetData(result));
  const TileGeometry& g = l.grid;
  const size_t rasterBytes = bufferBytes(4, g.tileWidth, g.tileLength);
  ScratchBuffer raster(rasterBytes);
  if (!raster.ok()) {
    raiseMemoryAllocationError(l.memoryError, rasterBytes);
  }
  auto* words = reinterpret_cast<uint32_t*>(raster.data());
  // The decoded size depends on the colour mode just chosen, so it is asked
  // for now, not taken from the description.
  const bool rgb = decodeJpegAsRgb(info) &&
                   uint64_t(l.tiled ? TIFFTileSize64(info.tif) : TIFFStripSize64(info.tif)) <=
                       bufferBytes(3, g.tileWidth, g.tileLength);
  const BlockRows which = l.tiled ? BlockRows::overlappingRegion : BlockRows::holdingRegionRows;
  forEachRegionBlock(region, g, which, [&](uint64_t x, uint64_t y) {
    const TileColumnRun cols = regionColumnsInTile(x, region, g);
    const TileRowRun rows = regionRowsInTile(y, region, g);
    RasterBlock block;
    block.rows = rows.count;
    block.cols = cols.count;
    block.colIncr = region.colIncr;
    block.planes = planes;
    if (rgb && decodeRgb(info.tif, l.tiled, x, y, raster.data(), rasterBytes)) {
      block.pixelBytes = 3;
      block.firstPixel = raster.data() + (rows.rowInTile * g.tileWidth + cols.colInTile) * 3;
      block.rowStep = static_cast<ptrdiff_t>(uint64_t(region.rowIncr) * g.tileWidth * 3);
    } else {
      // The raster is bottom-up: its first row is the block's last.
      const size_t rasterRows = decodeRgba(info, l, x, y, words);
      const uint64_t firstWord = (rasterRows - 1 - rows.rowInTile) * uint64_t(g.tileWidth);
      block.firstPixel = reinterpret_cast<const uint8_t*>(words + firstWord + cols.colInTile);
      block.rowStep = -static_cast<ptrdiff_t>(uint64_t(region.rowIncr) * g.tileWidth * 4);
    }
    if (block.rows == 0 || block.cols == 0) return;
    placeRasterBlock(block, out + outputElementIndex(rows.outRow, cols.outCol, 0, region), region);
  });
  return result;
}

}  // namespace

zuArray* readStrippedRgba(const ImageInfo& info, const PixelRegion& region) {
  const TileGeometry strips{info.width, info.rowsPerStrip, 0, 0};
  return readRaster(info, region, {strips, false, kRgbaStripMemoryAllocation});
}

zuArray* readTiledRgba(const ImageInfo& info, const PixelRegion& region) {
  return readRaster(info, region, {info.tiles, true, kRgbaTileMemoryAllocation});
}
