// Readers of YCbCr and JPEG-compressed images: libtiff decodes and
// colour-converts each strip or tile into packed RGBA words, and the region's
// pixels are copied out as uint8 planes (red, green, blue, alpha; at most 4).
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

zuArray* readStrippedRgba(const ImageInfo& info, const PixelRegion& region);
zuArray* readTiledRgba(const ImageInfo& info, const PixelRegion& region);

// The uint8 result [outRows, outCols, min(samplesPerPixel, 4)].
zuArray* allocateRgbaResult(const PixelRegion& region, const ImageInfo& info);

// Stores the bytes of one packed pixel into planes 0..planes-1 of the result.
inline void storeRgbaPixel(uint8_t* out, size_t outRow, size_t outCol, size_t planes, uint32_t word,
                           const PixelRegion& region) {
  for (size_t s = 0; s < planes; ++s) {
    out[outputElementIndex(outRow, outCol, s, region)] = static_cast<uint8_t>(word >> (8 * s));
  }
}
