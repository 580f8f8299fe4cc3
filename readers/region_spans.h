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

extern "C" {
// Runs before each strip read in part (weak: nothing, unless a test binary
// defines it).
void ovlenStripSpansRead(TIFF* tif, uint32_t strip);
}

// The bytes such reads take for the region's rows, every plane's.
uint64_t regionSpanBytes(const ImageInfo& info, const PixelRegion& region, uint16_t planes);
