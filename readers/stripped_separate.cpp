/*
 * Reads regions of stripped images that store each sample in a plane of its own, with separate
 * strips for each. After the whole-image fast path has been tried, the general reader walks the
 * region's rows once per plane, reusing one strip buffer for all planes. Rows reach the result by
 * the same three ways as in the interleaved reader, but one plane at a time.
 */
#include "describe/read_image.h"
#include "readers/row_accumulator.h"
#include "base/scratch_buffer.h"
#include "readers/strip_readers.h"
#include "region/sample_block_store.h"

void emitStripRowSeparate(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow,
                          uint32_t row, uint16_t plane, const ImageInfo& info,
                          const PixelRegion& region) {
  const uint8_t* rowStart = strip + uint64_t(row - stripFirstRow) * stripRowBytes(info);
  // A plane's row holds one sample per pixel, so the region's column start and step apply
  // directly, without a factor for samples per pixel.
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
  const SampleBlockStoreFn storeBlock = sampleBlockStoreFor(info);
  for (uint16_t plane = 0; plane < info.samplesPerPixel; ++plane) {
    // Each plane starts with a read of its own, so the buffer never serves
    // the previous plane's rows.
    TIFFReadEncodedStrip(info.tif, TIFFComputeStrip(info.tif, region.rowStart, plane),
                         buffer.data(), stripSize);
    // Made anew for each plane, so a batch never mixes rows of two planes; it gathers one plane,
    // whatever samplesPerPixel is.
    RowAccumulator gathered(info, region, rowsPerStrip, 1, result);
    // Names the strip just read, so the first pass does not decode it again.
    uint64_t key = region.rowStart / rowsPerStrip;
    uint64_t row = region.rowStart;
    while (row <= region.rowStop) {
      const uint64_t k = row / rowsPerStrip;
      // Strips without region rows are passed over: with 16-row strips and every 40th row from 0,
      // the walk goes from strip 0 to strip 2.
      if (k != key) {
        TIFFReadEncodedStrip(info.tif,
                             TIFFComputeStrip(info.tif, static_cast<uint32_t>(row), plane),
                             buffer.data(), stripSize);
        key = k;
      }
      const uint32_t first = static_cast<uint32_t>(k * rowsPerStrip);
      const size_t rows = regionRowsInStrip(row, first, rowsPerStrip, region);
      if (gathered.active() || (storeBlock && placeAsBlock(rows))) {
        // The block has a single source plane, while the plane argument selects where in the
        // result it goes.
        const SampleBlock block = stripBlock(
            result, buffer.data(), first, static_cast<uint32_t>(row), rows, 1, plane, info, region);
        gathered.active() ? gathered.add(block) : storeBlock(block);
      } else {
        for (size_t i = 0; i < rows; ++i) {
          emitStripRowSeparate(result, buffer.data(), first,
                               static_cast<uint32_t>(row + i * region.rowIncr), plane, info,
                               region);
        }
      }
      row += rows * region.rowIncr;
    }
    // Must come before the accumulator goes out of scope at the end of this plane, as its
    // destruction drops any rows still held.
    gathered.flush();
  }
  return result;
}
