#include "readers/region_spans.h"

#include <algorithm>

#include "base/file_bytes.h"

namespace {

// Below this gap between two rows' spans one read takes both: a read from
// the page cache costs about what copying 16 KiB does. A 512 window of
// 8192-byte rows, read row by row, went at 3.4k reads a second on one
// thread against 7.7k for the strips whole; RGB rows 18000 bytes long read
// as fast row by row as whole, and on eight threads at once 25k reads a
// second against 18k.
constexpr uint64_t kJoinGap = 16384;

}  // namespace

// Called before a strip is read in part; the tests define it to log the
// strips a read takes, as they log the strips libtiff decodes.
extern "C" __attribute__((weak)) void ovlenStripSpansRead(TIFF*, uint32_t) {}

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
  const BlockRowRun run = regionRowsInBlock(y, region, grid);
  if (run.count == 0) return true;
  const uint64_t step = uint64_t(region.rowIncr) * grid.rowBytes;
  uint64_t from = run.rowInBlock * grid.rowBytes + span.first;  // the read being joined
  uint64_t to = from + span.bytes;
  for (size_t i = 1; i <= run.count; ++i) {
    const uint64_t at = (run.rowInBlock * grid.rowBytes + span.first) + i * step;
    if (i < run.count && at - to < kJoinGap) {
      to = at + span.bytes;
      continue;
    }
    if (!readFileBytes(tif, extent.offset + from, buffer + from, to - from)) return false;
    from = at;
    to = at + span.bytes;
  }
  return true;
}

uint64_t regionSpanBytes(const ImageInfo& info, const PixelRegion& region, uint16_t planes) {
  const uint64_t planeCount = info.planarConfig == PLANARCONFIG_SEPARATE ? info.samplesPerPixel : 1;
  return regionRowSpan(info, region, planes).bytes * region.outRows * planeCount;
}
