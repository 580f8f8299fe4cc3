// The requested region: rows and columns as start, increment and inclusive
// bound, clamped to the image, with the result's row and column counts.
// The operations here are pure arithmetic; the readers walk the region with
// them.
#pragma once

#include <cstdint>

#include "describe/image_info.h"
#include "region/result_order.h"

struct PixelRegion {
  uint32_t colStart;
  uint32_t colStop;
  uint32_t colIncr;
  uint32_t rowStart;
  uint32_t rowStop;
  uint32_t rowIncr;
  uint32_t outCols;
  uint32_t outRows;
  ResultOrder order;  // of the result's elements; column-major unless asked
};

// Parses the "pixelregion" input (null or empty: the whole image); raises the
// region errors.
PixelRegion* parsePixelRegion(const zuArray* input, const ImageInfo& info);

// The whole image at increments 1.
PixelRegion wholeImageRegion(const ImageInfo& info);

inline uint32_t outputRowIndex(uint32_t row, const PixelRegion& r) {
  return (row - r.rowStart) / r.rowIncr;
}
inline uint32_t outputColumnIndex(uint32_t col, const PixelRegion& r) {
  return (col - r.colStart) / r.colIncr;
}
// The strides of the region's result of `planes` sample planes.
inline ResultStrides resultStridesOf(const PixelRegion& r, size_t planes) {
  return resultStridesOf(r.outRows, r.outCols, planes, r.order);
}

// The first region row (column) at or after y (x). May lie past the stop.
uint64_t firstRowOnStride(uint64_t y, const PixelRegion& r);
uint64_t firstColumnOnStride(uint64_t x, const PixelRegion& r);

inline bool isWholeImage(const PixelRegion& r, const ImageInfo& info) {
  return r.colIncr == 1 && r.rowIncr == 1 && r.outCols == info.width && r.outRows == info.height;
}
