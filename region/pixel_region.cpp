#include "region/pixel_region.h"

#include <cmath>

#include "base/messages.h"
#include "base/request_values.h"

namespace {

uint32_t clampedStop(double value, uint32_t extent) {
  if (std::isinf(value)) return extent - 1;
  const uint32_t v = lowUint32Of(value);
  return v >= extent ? extent - 1 : v;
}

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
  PixelRegion r = wholeImageRegion(width, height);
  if (q.given) {
    r = PixelRegion{};
    r.rowStart = lowUint32Of(q.start[0]);
    r.colStart = lowUint32Of(q.start[1]);
    r.rowIncr = lowUint32Of(q.incr[0]);
    r.colIncr = lowUint32Of(q.incr[1]);
    r.rowStop = clampedStop(q.stop[0], height);
    r.colStop = clampedStop(q.stop[1], width);
  }
  if (r.rowStart >= height) {
    raiseError<kRegionMinTooLarge>(static_cast<long>(static_cast<uint32_t>(r.rowStart + 1)),
                                   static_cast<long>(height));
  }
  if (r.colStart >= width) {
    raiseError<kRegionMaxTooLarge>(static_cast<long>(static_cast<uint32_t>(r.colStart + 1)),
                                   static_cast<long>(width));
  }
  // The counts below divide by the increments and subtract the starts.
  if (r.rowIncr == 0 || r.colIncr == 0) {
    raiseError<kRegionIncrementZero>(r.rowIncr == 0 ? "rows" : "columns");
  }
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
