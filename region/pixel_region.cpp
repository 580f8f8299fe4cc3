#include "region/pixel_region.h"

#include <cmath>

#include "base/messages.h"
#include "base/request_values.h"

namespace {

// 2^32: from here on a value is past any image's rows or columns.
constexpr double kPastAnyImage = 4294967296.0;

enum class Axis { rows, columns };

const char* nameOf(Axis axis) {
  return axis == Axis::rows ? "rows" : "columns";
}

// A NaN names no row, column or step; the values are looked at in the order
// the request's fields are read.
void refuseNaN(const RegionRequest& q) {
  const struct {
    const double* values;
    const char* field;
  } fields[] = {{q.start, "start"}, {q.incr, "incr"}, {q.stop, "stop"}};
  for (const auto& f : fields) {
    for (Axis axis : {Axis::rows, Axis::columns}) {
      if (std::isnan(f.values[static_cast<int>(axis)])) {
        raiseError<kRegionValueNaN>(f.field, nameOf(axis));
      }
    }
  }
}

// The first row or column, which must lie in the image. A start the uint32
// fields can hold is refused one-based, as rows are counted in the texts of
// a start past the image; one below 0 or past 2^32 as the request gave it.
uint32_t checkedStart(double v, Axis axis, uint32_t extent) {
  const bool rows = axis == Axis::rows;
  if (v <= -1) {
    if (rows) raiseError<kRegionStartNegativeRows>(numberText(v).c_str());
    raiseError<kRegionStartNegativeColumns>(numberText(v).c_str());
  }
  if (v >= kPastAnyImage) {
    if (rows) raiseError<kRegionStartBeyondRows>(numberText(v).c_str(), static_cast<long>(extent));
    raiseError<kRegionStartBeyondColumns>(numberText(v).c_str(), static_cast<long>(extent));
  }
  const uint32_t start = static_cast<uint32_t>(v);  // (-1, 2^32) truncates into uint32
  if (start >= extent) {
    const long oneBased = static_cast<long>(start) + 1;
    if (rows) raiseError<kRegionMinTooLarge>(oneBased, static_cast<long>(extent));
    raiseError<kRegionMaxTooLarge>(oneBased, static_cast<long>(extent));
  }
  return start;
}

// The counts divide by the increment: it is at least 1. One past any image
// is as good as the largest.
uint32_t checkedIncrement(double v, Axis axis) {
  if (v <= -1) raiseError<kRegionIncrementNegative>(nameOf(axis), numberText(v).c_str());
  const uint32_t incr = v >= kPastAnyImage ? UINT32_MAX : static_cast<uint32_t>(v);
  if (incr == 0) raiseError<kRegionIncrementZero>(nameOf(axis));
  return incr;
}

// Infinities, stops from -1 down and stops past the image are the last row
// or column.
uint32_t clampedStop(double v, uint32_t extent) {
  if (!(v > -1 && v < extent)) return extent - 1;
  return static_cast<uint32_t>(v);
}

// Smallest start + k * incr that is not below v; incr must not be zero. With start 3 and incr 4, v
// = 9 gives 9 + (4 - 2) = 11. The outer modulo keeps a v already on the stride, such as 11, from
// moving a full step. The result can lie past the region's stop, so callers compare it themselves.
uint64_t firstOnStride(uint64_t v, uint64_t start, uint64_t incr) {
  if (v <= start) return start;
  return v + ((incr - ((v - start) % incr)) % incr);
}

}  // namespace

PixelRegion wholeImageRegion(uint32_t width, uint32_t height) {
  PixelRegion r{};
  r.colStart = r.rowStart = 0;
  r.colStop = width - 1;
  r.rowStop = height - 1;
  r.colIncr = r.rowIncr = 1;
  r.outCols = width;
  r.outRows = height;
  return r;
}

PixelRegion resolvePixelRegion(const RegionRequest& q, uint32_t width, uint32_t height) {
  if (!q.given) {
    // An image of no rows or columns has no first row or column.
    checkedStart(0, Axis::rows, height);
    checkedStart(0, Axis::columns, width);
    return wholeImageRegion(width, height);
  }
  refuseNaN(q);
  PixelRegion r{};
  r.rowStart = checkedStart(q.start[0], Axis::rows, height);
  r.colStart = checkedStart(q.start[1], Axis::columns, width);
  r.rowIncr = checkedIncrement(q.incr[0], Axis::rows);
  r.colIncr = checkedIncrement(q.incr[1], Axis::columns);
  r.rowStop = clampedStop(q.stop[0], height);
  r.colStop = clampedStop(q.stop[1], width);
  // The counts below subtract the starts from the stops.
  if (r.rowStop < r.rowStart) {
    raiseError<kRegionStopBeforeStartRows>(static_cast<long>(r.rowStop) + 1,
                                           static_cast<long>(r.rowStart) + 1);
  }
  if (r.colStop < r.colStart) {
    raiseError<kRegionStopBeforeStartColumns>(static_cast<long>(r.colStop) + 1,
                                              static_cast<long>(r.colStart) + 1);
  }
  r.outCols = (r.colStop - r.colStart) / r.colIncr + 1;
  r.outRows = (r.rowStop - r.rowStart) / r.rowIncr + 1;
  return r;
}

uint64_t firstRowOnStride(uint64_t y, const PixelRegion& r) {
  return firstOnStride(y, r.rowStart, r.rowIncr);
}

uint64_t firstColumnOnStride(uint64_t x, const PixelRegion& r) {
  return firstOnStride(x, r.colStart, r.colIncr);
}
