/*
 * Reads a region of a stripped image as uint8 planes through one raster buffer, overwritten by
 * each strip. The walk goes from region row to region row, decodes the strip around it, describes
 * that strip's region rows as a RasterBlock and has placeRasterBlock copy them out. Two decodings
 * fill the same block: top-down RGB bytes when the handle can give them, otherwise bottom-up RGBA
 * words, so only the first pixel, the row step and the pixel size differ.
 */
#include <algorithm>

#include "readers/rgba_readers.h"
#include "base/scratch_buffer.h"
#include "readers/strip_readers.h"

zuArray* allocateRgbaResult(const PixelRegion& region, const ImageInfo& info) {
  const size_t dims[3] = {region.outRows, region.outCols,
                          std::min<size_t>(info.samplesPerPixel, 4)};
  return zuCreateUninitNumericArray(3, dims, zuClassUint8, zuReal);
}

zuArray* readStrippedRgba(const ImageInfo& info, const PixelRegion& region) {
  zuArray* result = allocateRgbaResult(region, info);
  const size_t planes = std::min<size_t>(info.samplesPerPixel, 4);
  auto* out = static_cast<uint8_t*>(zuGetData(result));
  const uint32_t rps = effectiveRowsPerStrip(info);
  // Four bytes a pixel fit the RGBA words, and so also the three-byte RGB rows that share the
  // buffer.
  const size_t rasterBytes = bufferBytes(4, rps, info.width);
  ScratchBuffer raster(rasterBytes);
  if (!raster.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:rgbaStrip:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(rasterBytes));
  }
  auto* words = reinterpret_cast<uint32_t*>(raster.data());
  // The order matters: decodeJpegAsRgb sets the colour mode, and the strip size libtiff reports
  // depends on it.
  const bool rgb = decodeJpegAsRgb(info) &&
                   uint64_t(TIFFStripSize64(info.tif)) <= bufferBytes(3, rps, info.width);
  uint64_t row = region.rowStart;
  while (row <= region.rowStop) {
    const uint64_t firstRow = row / rps * rps;
    RasterBlock block;
    block.rows = regionRowsInStrip(row, static_cast<uint32_t>(firstRow), rps, region);
    block.cols = region.outCols;
    block.colIncr = region.colIncr;
    block.planes = planes;
    const uint32_t strip = TIFFComputeStrip(info.tif, static_cast<uint32_t>(firstRow), 0);
    if (rgb && TIFFReadEncodedStrip(info.tif, strip, raster.data(), tmsize_t(rasterBytes)) != -1) {
      block.pixelBytes = 3;
      block.firstPixel = raster.data() + ((row - firstRow) * info.width + region.colStart) * 3;
      block.rowStep = static_cast<ptrdiff_t>(uint64_t(region.rowIncr) * info.width * 3);
    } else {
      // A strip that does not decode so is left to the RGBA reading. Its
      // raster is bottom-up: its first row is the strip's last.
      TIFFReadRGBAStrip(info.tif, static_cast<uint32_t>(firstRow), words);
      const uint64_t rowsInStrip = std::min<uint64_t>(rps, info.height - firstRow);
      // The last strip may be short, so rows are counted back from its real height: with 100 image
      // rows and 16-row strips, row 97 is row 1 of 4 and lies in raster row 2.
      const uint32_t* rasterRow = words + (rowsInStrip - 1 - (row - firstRow)) * info.width;
      block.firstPixel = reinterpret_cast<const uint8_t*>(rasterRow + region.colStart);
      block.rowStep = -static_cast<ptrdiff_t>(uint64_t(region.rowIncr) * info.width * 4);
    }
    placeRasterBlock(block, out + outputElementIndex(outputRowIndex(row, region), 0, 0, region),
                     region);
    // Lands on the first region row past this strip: from row 2 with every 4th row and 16-row
    // strips, 4 rows are placed and the walk goes on at 18.
    row += block.rows * region.rowIncr;
  }
  return result;
}
