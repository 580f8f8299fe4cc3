/*
 * Lists the stored bytes of the blocks a read decodes by following the same walk of visits. A
 * visit's strile gives its extent in the file, which goes out whole or, for strips stored as
 * decoded, as the pieces forEachRegionSpanRead yields.
 */
#include "readers/bytes_read.h"

#include <algorithm>

#include "readers/block_visits.h"
#include "readers/region_spans.h"
#include "readers/strile_at.h"

std::vector<FileRange> fileRangesReadBy(TIFF* tif, const ImageInfo& info,
                                        const PixelRegion& region) {
  std::vector<FileRange> ranges;
  if (region.outRows == 0 || region.outCols == 0) return ranges;
  const BlockGrid grid = blockGridOf(info);
  const bool inPart = !info.isTiled && info.storedAsDecoded;
  const RowSpan span = regionRowSpan(info, region, static_cast<uint16_t>(planesPerBlockOf(info)));
  forEachVisit(info, region, [&](const BlockVisit& v) {
    const auto strile = static_cast<uint32_t>(strileAt(tif, info.isTiled, v.x, v.y, v.plane));
    const StrileExtent e = strileExtentOf(tif, strile);
    if (!hasBytesInFile(e, info) || e.bytes == 0) return;
    const uint64_t rows = std::min<uint64_t>(grid.length, info.height - v.y);
    // A strip with too few stored bytes for its rows is listed whole, as readRegionSpans turns it
    // down by the same test.
    if (!inPart || !holdsBytesInFile(e, info, rows * grid.rowBytes)) {
      ranges.push_back(FileRange{e.offset, e.bytes});
      return;
    }
    forEachRegionSpanRead(region, grid, v.y, span, [&](uint64_t from, uint64_t to) {
      ranges.push_back(FileRange{e.offset + from, to - from});
      return true;
    });
  });
  return ranges;
}
