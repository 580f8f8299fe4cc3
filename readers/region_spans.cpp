/*
 * Reads parts of uncompressed strips straight from the file, without libtiff's decoder.
 * regionRowSpan works out which bytes of a row are needed, and readRegionSpans applies that span
 * to the region's rows in one strip.
 */
#include "readers/region_spans.h"

#include <algorithm>

#include "base/file_bytes.h"

// Called before a strip is read in part; the tests define it to log the
// strips a read takes, as they log the strips libtiff decodes.
extern "C" __attribute__((weak)) void ovlenStripSpansRead(TIFF*, uint32_t) {}

// Rounds outward to whole bytes and needs at least one region column. For one plane of 4-bit
// samples and columns 3 to 6, first is 12 / 8 = 1 and end is (28 + 7) / 8 = 4, so 3 bytes.
RowSpan regionRowSpan(const ImageInfo& info, const PixelRegion& region, uint16_t planes) {
  const uint64_t bitsPerPixel = uint64_t(planes) * info.bitsPerSample;
  const uint64_t lastCol = region.colStart + uint64_t(region.outCols - 1) * region.colIncr;
  const uint64_t first = region.colStart * bitsPerPixel / 8;
  const uint64_t end = ((lastCol + 1) * bitsPerPixel + 7) / 8;
  return RowSpan{first, end - first};
}

bool readRegionSpans(TIFF* tif, const ImageInfo& info, const PixelRegion& region,
                     const BlockGrid& grid, uint64_t y, uint32_t strip, RowSpan span,
                     uint8_t* buffer) {
  const StrileExtent extent = strileExtentOf(tif, strip);
  const uint64_t rows = std::min<uint64_t>(grid.length, info.height - y);
  if (!holdsBytesInFile(extent, info, rows * grid.rowBytes)) return false;
  ovlenStripSpansRead(tif, strip);
  return forEachRegionSpanRead(region, grid, y, span, [&](uint64_t from, uint64_t to) {
    return readFileBytes(tif, extent.offset + from, buffer + from, to - from);
  });
}

uint64_t regionSpanBytes(const ImageInfo& info, const PixelRegion& region, uint16_t planes) {
  const uint64_t planeCount = info.planarConfig == PLANARCONFIG_SEPARATE ? info.samplesPerPixel : 1;
  // Gaps that joined reads take along are not counted.
  return regionRowSpan(info, region, planes).bytes * region.outRows * planeCount;
}
