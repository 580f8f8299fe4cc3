/*
 * Reads regions of stripped images whose samples are interleaved, and holds strip helpers that the
 * separate-plane reader shares. A whole-image request is first offered to a fast path; anything
 * else goes to the general reader, which decodes each strip holding region rows into one buffer.
 * From there rows take one of three ways into the result: through an active RowAccumulator, as a
 * block to a typed store, or row by row through storeRow. Gathered rows may wait across strips, so
 * the walk ends with a flush.
 */
#include <algorithm>

#include "describe/read_image.h"
#include "fastpaths/fast_paths.h"
#include "readers/row_accumulator.h"
#include "base/scratch_buffer.h"
#include "readers/strip_readers.h"
#include "region/sample_block_store.h"

namespace {
// No strip index reaches this value, so the first pass of the walk always decodes.
constexpr uint64_t kNoStrip = ~uint64_t(0);
}

void emitStripRowContig(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow, uint32_t row,
                        const ImageInfo& info, const PixelRegion& region) {
  const uint8_t* rowStart = strip + uint64_t(row - stripFirstRow) * stripRowBytes(info);
  const size_t outRow = outputRowIndex(row, region);
  const uint64_t spp = info.samplesPerPixel;
  void* out = zuGetData(result);
  for (uint64_t s = 0; s < spp; ++s) {
    // Source positions count samples, not pixels: with 3 samples a pixel, colStart 10 and every
    // 2nd column, sample 1 starts at 31 and steps by 6.
    info.storeRow(out, outputElementIndex(outRow, 0, s, region), region.outRows, rowStart,
                  region.colStart * spp + s, region.colIncr * spp, region.outCols, info);
  }
}

size_t regionRowsInStrip(uint64_t row, uint32_t stripFirstRow, uint32_t rowsPerStrip,
                         const PixelRegion& region) {
  // One past the last usable row, whether the strip or the region ends first. The row passed in
  // must lie before it, or the unsigned subtraction below wraps. For a strip at 32 with 16 rows,
  // row 35 and every 5th row give (47 - 35) / 5 + 1 = 3: rows 35, 40 and 45.
  const uint64_t end =
      std::min<uint64_t>(uint64_t(stripFirstRow) + rowsPerStrip, uint64_t(region.rowStop) + 1);
  return static_cast<size_t>((end - 1 - row) / region.rowIncr + 1);
}

SampleBlock stripBlock(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow, uint32_t row,
                       size_t rows, size_t planes, uint16_t plane, const ImageInfo& info,
                       const PixelRegion& region) {
  const uint64_t rowBytes = stripRowBytes(info);
  return regionBlock(strip + uint64_t(row - stripFirstRow) * rowBytes, rowBytes, region.colStart,
                     rows, region.outCols, planes, outputRowIndex(row, region), 0, plane, result,
                     info, region);
}

zuArray* tryWholeStrippedFastPath(const ImageInfo& info, const PixelRegion& region) {
  if (!isWholeImage(region, info) || info.bitsPerSample > 32) return nullptr;
  switch (info.samplesPerPixel) {
    case 1:
      return readWholeStrippedSingle(info.tif);
    case 3:
      return readWholeStrippedTriple(info.tif);
    default:
      return readWholeStrippedMulti(info.tif);
  }
}

zuArray* readStrippedContig(const ImageInfo& info, const PixelRegion& region) {
  // Null is no error here; it only means the general path must do the read.
  if (zuArray* whole = tryWholeStrippedFastPath(info, region)) return whole;
  return readStrippedContigGeneral(info, region);
}

zuArray* readStrippedContigGeneral(const ImageInfo& info, const PixelRegion& region) {
  const tmsize_t stripSize = TIFFStripSize64(info.tif);
  ScratchBuffer buffer(static_cast<size_t>(stripSize));
  if (!buffer.ok()) {
    closeAndRaise(info, "ZELVAN:ovlen:strippedContig:memoryAllocation",
                  "Could not allocate %ld bytes for the buffer.", byteCountArgument(stripSize));
  }
  zuArray* result = allocateImageResult(region, info);
  const uint32_t rowsPerStrip = effectiveRowsPerStrip(info);
  const SampleBlockStoreFn storeBlock = sampleBlockStoreFor(info);
  RowAccumulator gathered(info, region, rowsPerStrip, info.samplesPerPixel, result);
  uint64_t key = kNoStrip;
  uint64_t row = region.rowStart;
  while (row <= region.rowStop) {
    const uint64_t k = row / rowsPerStrip;
    if (k != key) {
      const uint32_t strip = TIFFComputeStrip(info.tif, static_cast<uint32_t>(row), 0);
      TIFFReadEncodedStrip(info.tif, strip, buffer.data(), stripSize);
      key = k;
    }
    const uint32_t first = static_cast<uint32_t>(k * rowsPerStrip);
    const size_t rows = regionRowsInStrip(row, first, rowsPerStrip, region);
    // An active accumulator takes even runs too short for the block store, as joining short runs
    // is its purpose. Without it, a missing store or an unsuitable row count falls back to single
    // rows.
    if (gathered.active() || (storeBlock && placeAsBlock(rows))) {
      const SampleBlock block = stripBlock(result, buffer.data(), first, static_cast<uint32_t>(row),
                                           rows, info.samplesPerPixel, 0, info, region);
      // Gathering copies the rows, so the next strip may overwrite the buffer before they are
      // placed.
      gathered.active() ? gathered.add(block) : storeBlock(block);
    } else {
      for (size_t i = 0; i < rows; ++i) {
        emitStripRowContig(result, buffer.data(), first,
                           static_cast<uint32_t>(row + i * region.rowIncr), info, region);
      }
    }
    row += rows * region.rowIncr;
  }
  // Places the last, partly filled batch, which would otherwise be lost.
  gathered.flush();
  return result;
}
