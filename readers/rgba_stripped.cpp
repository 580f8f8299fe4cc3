#include <algorithm>

#include "readers/rgba_readers.h"
#include "readers/scratch_buffer.h"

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
  const size_t rasterBytes = bufferBytes(4, rps, info.width);
  ScratchBuffer raster(rasterBytes);
  if (!raster.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:rgbaStrip:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(rasterBytes));
  }
  auto* words = reinterpret_cast<uint32_t*>(raster.data());
  uint64_t cachedStrip = ~uint64_t(0);
  for (uint64_t row = region.rowStart; row <= region.rowStop; row += region.rowIncr) {
    const uint64_t strip = row / rps;
    const uint64_t firstRow = strip * rps;
    if (strip != cachedStrip) {
      TIFFReadRGBAStrip(info.tif, static_cast<uint32_t>(firstRow), words);
      cachedStrip = strip;
    }
    // The raster is bottom-up: its first row is the strip's last.
    const uint64_t rowsInStrip = std::min<uint64_t>(rps, info.height - firstRow);
    const uint32_t* rasterRow = words + (rowsInStrip - 1 - (row - firstRow)) * info.width;
    const size_t outRow = outputRowIndex(static_cast<uint32_t>(row), region);
    size_t outCol = 0;
    for (uint64_t col = region.colStart; col <= region.colStop; col += region.colIncr, ++outCol) {
      storeRgbaPixel(out, outRow, outCol, planes, rasterRow[col], region);
    }
  }
  return result;
}
