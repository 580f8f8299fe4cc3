#include "describe/read_image.h"
#include "readers/scratch_buffer.h"
#include "readers/strip_readers.h"

void emitStripRowSeparate(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow,
                          uint32_t row, uint16_t plane, const ImageInfo& info,
                          const PixelRegion& region) {
  const uint8_t* rowStart = strip + uint64_t(row - stripFirstRow) * stripRowBytes(info);
  info.storeRow(zuGetData(result),
                outputElementIndex(outputRowIndex(row, region), 0, plane, region), region.outRows,
                rowStart, region.colStart, region.colIncr, region.outCols, info);
}

zuArray* readStrippedSeparate(const ImageInfo& info, const PixelRegion& region) {
  if (zuArray* whole = tryWholeStrippedFastPath(info, region)) return whole;
  return readStrippedSeparateGeneral(info, region);
}

zuArray* readStrippedSeparateGeneral(const ImageInfo& info, const PixelRegion& region) {
  const tmsize_t stripSize = TIFFStripSize64(info.tif);
  ScratchBuffer buffer(static_cast<size_t>(stripSize));
  if (!buffer.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:strippedSeparate:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(stripSize));
  }
  zuArray* result = allocateImageResult(region, info);
  const uint32_t rowsPerStrip = effectiveRowsPerStrip(info);
  for (uint16_t plane = 0; plane < info.samplesPerPixel; ++plane) {
    // Each plane starts with a read of its own, so the buffer never serves
    // the previous plane's rows.
    TIFFReadEncodedStrip(info.tif, TIFFComputeStrip(info.tif, region.rowStart, plane),
                         buffer.data(), stripSize);
    uint64_t key = region.rowStart / rowsPerStrip;
    for (uint64_t row = region.rowStart; row <= region.rowStop; row += region.rowIncr) {
      const uint64_t k = row / rowsPerStrip;
      if (k != key) {
        TIFFReadEncodedStrip(info.tif,
                             TIFFComputeStrip(info.tif, static_cast<uint32_t>(row), plane),
                             buffer.data(), stripSize);
        key = k;
      }
      emitStripRowSeparate(result, buffer.data(), static_cast<uint32_t>(k * rowsPerStrip),
                           static_cast<uint32_t>(row), plane, info, region);
    }
  }
  return result;
}
