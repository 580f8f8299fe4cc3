#include "describe/read_image.h"
#include "fastpaths/fast_paths.h"
#include "readers/scratch_buffer.h"
#include "readers/strip_readers.h"

namespace {
constexpr uint64_t kNoStrip = ~uint64_t(0);
}

void emitStripRowContig(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow, uint32_t row,
                        const ImageInfo& info, const PixelRegion& region) {
  const uint8_t* rowStart = strip + uint64_t(row - stripFirstRow) * stripRowBytes(info);
  const size_t outRow = outputRowIndex(row, region);
  const uint64_t spp = info.samplesPerPixel;
  void* out = zuGetData(result);
  for (uint64_t s = 0; s < spp; ++s) {
    info.storeRow(out, outputElementIndex(outRow, 0, s, region), region.outRows, rowStart,
                  region.colStart * spp + s, region.colIncr * spp, region.outCols, info);
  }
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
  uint64_t key = kNoStrip;
  for (uint64_t row = region.rowStart; row <= region.rowStop; row += region.rowIncr) {
    const uint64_t k = row / rowsPerStrip;
    if (k != key) {
      const uint32_t strip = TIFFComputeStrip(info.tif, static_cast<uint32_t>(row), 0);
      TIFFReadEncodedStrip(info.tif, strip, buffer.data(), stripSize);
      key = k;
    }
    emitStripRowContig(result, buffer.data(), static_cast<uint32_t>(k * rowsPerStrip),
                       static_cast<uint32_t>(row), info, region);
  }
  return result;
}
