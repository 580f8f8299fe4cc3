/*
 * Turns a region argument into zero-based, inclusive bounds with increments and output counts, and
 * finds where the region's stride meets a given row or column. Stops are clamped to the image
 * while they are read; starts, increments and the order of the bounds are checked afterwards,
 * before the counts are computed from them.
 */
#include "region/pixel_region.h"

#include "base/messages.h"
#include "base/request_values.h"

namespace {

double regionValue(const zuArray* input, size_t element, const char* name) {
  const zuArray* field = zuGetField_730(input, element, name);
  if (!field) raiseError<kInvalidPixelRegion>();
  if (!isScalarValue(field)) {
    raiseError<kNonNumericRegionField>(name, element == 0 ? "rows" : "columns");
  }
  return zuGetScalar(field);
}

// Infinity is caught before the integer conversion and means the last index. For an extent of 100,
// 250 gives 99 and 40 stays 40.
uint32_t clampedStop(double value, uint32_t extent) {
  if (zuIsInf(value)) return extent - 1;
  const uint32_t v = lowUint32Of(value);
  return v >= extent ? extent - 1 : v;
}

// Smallest start + k * incr that is not below v; incr must not be zero. With start 3 and incr 4, v
// = 9 gives 9 + (4 - 2) = 11. The outer modulo keeps a v already on the stride, such as 11, from
// moving a full step. The result can lie past the region's stop, so callers compare it themselves.
uint64_t firstOnStride(uint64_t v, uint64_t start, uint64_t incr) {
  if (v <= start) return start;
  return v + ((incr - ((v - start) % incr)) % incr);
}

}  // namespace

PixelRegion wholeImageRegion(const ImageInfo& info) {
  PixelRegion r{};
  r.colStart = r.rowStart = 0;
  r.colStop = info.width - 1;
  r.rowStop = info.height - 1;
  r.colIncr = r.rowIncr = 1;
  r.outCols = info.width;
  r.outRows = info.height;
  return r;
}

PixelRegion* parsePixelRegion(const zuArray* input, const ImageInfo& info) {
  auto* region = static_cast<PixelRegion*>(zuMalloc(sizeof(PixelRegion)));
  PixelRegion& r = *region;
  if (!input || zuIsEmpty(input)) {
    r = wholeImageRegion(info);
  } else {
    r = PixelRegion{};
    r.rowStart = lowUint32Of(regionValue(input, 0, "start"));
    r.colStart = lowUint32Of(regionValue(input, 1, "start"));
    r.rowIncr = lowUint32Of(regionValue(input, 0, "incr"));
    r.colIncr = lowUint32Of(regionValue(input, 1, "incr"));
    r.rowStop = clampedStop(regionValue(input, 0, "stop"), info.height);
    r.colStop = clampedStop(regionValue(input, 1, "stop"), info.width);
  }
  // Starts are not clamped as stops are: one past the edge is an error, reported one-based.
  if (r.rowStart >= info.height) {
    raiseError<kRegionMinTooLarge>(static_cast<long>(static_cast<uint32_t>(r.rowStart + 1)),
                                   static_cast<long>(info.height));
  }
  if (r.colStart >= info.width) {
    raiseError<kRegionMaxTooLarge>(static_cast<long>(static_cast<uint32_t>(r.colStart + 1)),
                                   static_cast<long>(info.width));
  }
  // The counts below divide by the increments and subtract the starts.
  if (r.rowIncr == 0 || r.colIncr == 0) {
    raiseError<kRegionIncrementZero>(r.rowIncr == 0 ? "rows" : "columns");
  }
  // Since the start is already inside the image, clamping alone cannot cause this. Equal bounds
  // are valid and give one row.
  if (r.rowStop < r.rowStart) {
    raiseError<kRegionStopBeforeStartRows>(static_cast<long>(r.rowStop) + 1,
                                           static_cast<long>(r.rowStart) + 1);
  }
  if (r.colStop < r.colStart) {
    raiseError<kRegionStopBeforeStartColumns>(static_cast<long>(r.colStop) + 1,
                                              static_cast<long>(r.colStart) + 1);
  }
  // The stop need not fall on the stride: columns 2 to 9 with increment 3 give 7 / 3 + 1 = 3,
  // namely 2, 5 and 8.
  r.outCols = (r.colStop - r.colStart) / r.colIncr + 1;
  r.outRows = (r.rowStop - r.rowStart) / r.rowIncr + 1;
  return region;
}

uint64_t firstRowOnStride(uint64_t y, const PixelRegion& r) {
  return firstOnStride(y, r.rowStart, r.rowIncr);
}

uint64_t firstColumnOnStride(uint64_t x, const PixelRegion& r) {
  return firstOnStride(x, r.colStart, r.colIncr);
}
