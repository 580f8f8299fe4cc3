// Uncompressed strips read in part: of a strip whose stored bytes are its
// decoded samples, only the region's rows are read from the file, and of
// each only the bytes from the region's first column to its last, each to
// where the decoded strip would hold it. A 512 × 512 window of 16-row RGB
// strips 6000 pixels wide then reads 0.8 MiB where whole strips are 9 MiB.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "describe/image_info.h"
#include "region/block_grid.h"
#include "region/pixel_region.h"

// The bytes of one strip row the region's columns lie in.
struct RowSpan {
  uint64_t first;  // from the row's start
  uint64_t bytes;
};

// The span of the region's columns in a row of `planes` samples a pixel.
RowSpan regionRowSpan(const ImageInfo& info, const PixelRegion& region, uint16_t planes);

// Reads the region's rows of the strip at y, each row's span to its place in
// buffer (rows grid.rowBytes apart). Rows whose spans lie less than 16 KiB
// apart are read in one piece, gap included, as a read costs more
// than copying that much. False, with nothing said, when the strip's bytes
// do not all lie in the file or a read comes up short: decoding the whole
// strip then decides what it is.
bool readRegionSpans(TIFF* tif, const ImageInfo& info, const PixelRegion& region,
                     const BlockGrid& grid, uint64_t y, uint32_t strip, RowSpan span,
                     uint8_t* buffer);

// Below this gap between two rows' spans one read takes both: a read from
// the page cache costs about what copying 16 KiB does. A 512 window of
// 8192-byte rows, read row by row, went at 3.4k reads a second on one
// thread against 7.7k for the strips whole; RGB rows 18000 bytes long read
// as fast row by row as whole, and on eight threads at once 25k reads a
// second against 18k.
inline constexpr uint64_t kSpanJoinGap = 16384;

// Calls take(from, to) for each piece such reads take of the strip at y,
// from and to counted from the strip's first byte; false as soon as take
// returns false.
template <typename Take>
bool forEachRegionSpanRead(const PixelRegion& region, const BlockGrid& grid, uint64_t y,
                           RowSpan span, Take take) {
  const BlockRowRun run = regionRowsInBlock(y, region, grid);
  if (run.count == 0) return true;
  const uint64_t step = uint64_t(region.rowIncr) * grid.rowBytes;
  uint64_t from = run.rowInBlock * grid.rowBytes + span.first;  // the read being joined
  uint64_t to = from + span.bytes;
  for (size_t i = 1; i <= run.count; ++i) {
    const uint64_t at = (run.rowInBlock * grid.rowBytes + span.first) + i * step;
    if (i < run.count && at - to < kSpanJoinGap) {
      to = at + span.bytes;
      continue;
    }
    if (!take(from, to)) return false;
    from = at;
    to = at + span.bytes;
  }
  return true;
}

extern "C" {
// Runs before each strip read in part (weak: nothing, unless a test binary
// defines it).
void ovlenStripSpansRead(TIFF* tif, uint32_t strip);
}

// The bytes such reads take for the region's rows, every plane's.
uint64_t regionSpanBytes(const ImageInfo& info, const PixelRegion& region, uint16_t planes);
