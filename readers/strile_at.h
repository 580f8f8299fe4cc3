// The strip or tile of a block, by its origin and sample plane.
#pragma once

#include <tiffio.h>

#include <cstdint>

inline uint32_t strileAt(TIFF* tif, bool tiled, uint64_t x, uint64_t y, uint16_t plane = 0) {
  const auto x32 = static_cast<uint32_t>(x);
  const auto y32 = static_cast<uint32_t>(y);
  return tiled ? TIFFComputeTile(tif, x32, y32, 0, plane) : TIFFComputeStrip(tif, y32, plane);
}
