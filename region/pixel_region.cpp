#include "region/pixel_region.h"

#include "base/request_values.h"

namespace {

const char* const kBadRegionText =
    "The pixel region must be a 1-by-2 struct array whose elements have the numeric fields "
    "\"start\", \"incr\" and \"stop\".";

double regionValue(const zuArray* input, size_t element, const char* name, const ImageInfo& info) {
  const zuArray* field = zuGetField_730(input, element, name);
  if (!field) closeAndRaise(info, "ZELVAN:ovlen:invalidPixelRegion", "%s", kBadRegionText);
  if (!isScalarValue(field)) {
    closeAndRaise(info, "ZELVAN:ovlen:nonNumericField",
                  "The \"%s\" field of the pixel region's %s must be a numeric scalar.", name,
                  element == 0 ? "rows" : "columns");
  }
  return zuGetScalar(field);
}

uint32_t clampedStop(double value, uint32_t extent) {
  if (zuIsInf(value)) return extent - 1;
  const uint32_t v = lowUint32Of(value);
  return v >= extent ? extent - 1 : v;
}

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
    r.rowStart = lowUint32Of(regionValue(input, 0, "start", info));
    r.colStart = lowUint32Of(regionValue(input, 1, "start", info));
    r.rowIncr = lowUint32Of(regionValue(input, 0, "incr", info));
    r.colIncr = lowUint32Of(regionValue(input, 1, "incr", info));
    r.rowStop = clampedStop(regionValue(input, 0, "stop", info), info.height);
    r.colStop = clampedStop(regionValue(input, 1, "stop", info), info.width);
  }
  if (r.rowStart >= info.height) {
    closeAndRaise(info, "ZELVAN:ovlen:regionMinTooLarge",
                  "The minimum row in the region (%ld) exceeds the number of rows in the image "
                  "(%ld).",
                  static_cast<long>(static_cast<uint32_t>(r.rowStart + 1)),
                  static_cast<long>(info.height));
  }
  if (r.colStart >= info.width) {
    closeAndRaise(info, "ZELVAN:ovlen:regionMaxTooLarge",
                  "The minimum column in the region (%ld) exceeds the number of columns in the "
                  "image (%ld).",
                  static_cast<long>(static_cast<uint32_t>(r.colStart + 1)),
                  static_cast<long>(info.width));
  }
  // The counts below divide by the increments and subtract the starts.
  if (r.rowIncr == 0 || r.colIncr == 0) {
    closeAndRaise(info, "ZELVAN:ovlen:regionIncrementZero",
                  "The increment of the region's %s must be at least 1.",
                  r.rowIncr == 0 ? "rows" : "columns");
  }
  if (r.rowStop < r.rowStart) {
    closeAndRaise(info, "ZELVAN:ovlen:regionStopBeforeStart",
                  "The last row in the region (%ld) comes before its first row (%ld).",
                  static_cast<long>(r.rowStop) + 1, static_cast<long>(r.rowStart) + 1);
  }
  if (r.colStop < r.colStart) {
    closeAndRaise(info, "ZELVAN:ovlen:regionStopBeforeStart",
                  "The last column in the region (%ld) comes before its first column (%ld).",
                  static_cast<long>(r.colStop) + 1, static_cast<long>(r.colStart) + 1);
  }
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
