/*
 * Reads a region of a tiled image as uint8 planes, decoding each tile the region overlaps into one
 * shared raster buffer. For each tile, the column and row runs say which of its pixels belong to
 * the region and where they go in the result; a RasterBlock carries this to placeRasterBlock. RGB
 * bytes from libjpeg are preferred, and RGBA words are the fallback for each tile that does not
 * decode that way.
 */
#include <algorithm>

#include "readers/rgba_readers.h"
#include "base/scratch_buffer.h"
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
  // Asked once for the handle, before any tile is decoded; the tile size is checked after the
  // colour mode is set because it changes with it.
  const bool rgb = decodeJpegAsRgb(info) &&
                   uint64_t(TIFFTileSize64(info.tif)) <= bufferBytes(3, g.tileWidth, g.tileLength);
  forEachOverlappingTile(info, region, g, [&](uint32_t x, uint32_t y) {
    const TileColumnRun cols = regionColumnsInTile(x, region, g);
    const TileRowRun rows = regionRowsInTile(y, region, g);
    RasterBlock block;
    block.rows = rows.count;
    block.cols = cols.count;
    block.colIncr = region.colIncr;
    block.planes = planes;
    const uint32_t tile = TIFFComputeTile(info.tif, x, y, 0, 0);
    if (rgb && TIFFReadEncodedTile(info.tif, tile, raster.data(), tmsize_t(rasterBytes)) != -1) {
      block.pixelBytes = 3;
      block.firstPixel =
          raster.data() + (rows.rowInTile * size_t(g.tileWidth) + cols.colInTile) * 3;
      // RGB rows run top-down, so the step is positive and counts three bytes a pixel over the
      // full tile width.
      block.rowStep = static_cast<ptrdiff_t>(size_t(region.rowIncr) * g.tileWidth * 3);
    } else {
      // A tile that does not decode so is left to the RGBA reading, with
      // whatever that makes of it. The raster holds a whole tile, bottom-up.
      TIFFReadRGBATile(info.tif, x, y, words);
      // Counted from the full tile length even at the image's bottom edge: in a 16-row tile, row 3
      // lies in raster row 12.
      const size_t firstWord = (g.tileLength - 1 - rows.rowInTile) * size_t(g.tileWidth);
      block.firstPixel = reinterpret_cast<const uint8_t*>(words + firstWord + cols.colInTile);
      block.rowStep = -static_cast<ptrdiff_t>(size_t(region.rowIncr) * g.tileWidth * 4);
    }
    placeRasterBlock(block, out + outputElementIndex(rows.outRow, cols.outCol, 0, region), region);
  });
  return result;
}
