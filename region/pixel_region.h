// The requested region: rows and columns as start, increment and inclusive
// bound, clamped to the image, with the result's row and column counts.
// The operations here are pure arithmetic; the readers walk the region with
// them.
#pragma once

#include <cstdint>

struct PixelRegion {
  uint32_t colStart;
  uint32_t colStop;
  uint32_t colIncr;
  uint32_t rowStart;
  uint32_t rowStop;
  uint32_t rowIncr;
  uint32_t outCols;
  uint32_t outRows;
};

// The region's numbers as the request gives them, rows then columns; given
// is false for a request without a region (the whole image).
struct RegionRequest {
  bool given;
  double start[2];
  double incr[2];
  double stop[2];
};

// Clamps the request's region to an image of width × height; raises the
// region errors. Values are cut toward zero; NaN, and a start or increment
// of -1 or below, mean no row or step and are refused; past 2^32 a value is
// past any image (a start refused, an increment one step, a stop the last).
PixelRegion resolvePixelRegion(const RegionRequest& request, uint32_t width, uint32_t height);

// The whole image at increments 1.
PixelRegion wholeImageRegion(uint32_t width, uint32_t height);

inline uint32_t outputRowIndex(uint32_t row, const PixelRegion& r) {
  return (row - r.rowStart) / r.rowIncr;
}
inline uint32_t outputColumnIndex(uint32_t col, const PixelRegion& r) {
  return (col - r.colStart) / r.colIncr;
}

// The first region row (column) at or after y (x). May lie past the stop.
uint64_t firstRowOnStride(uint64_t y, const PixelRegion& r);
uint64_t firstColumnOnStride(uint64_t x, const PixelRegion& r);

inline bool isWholeImage(const PixelRegion& r, uint32_t width, uint32_t height) {
  return r.colIncr == 1 && r.rowIncr == 1 && r.outCols == width && r.outRows == height;
}
