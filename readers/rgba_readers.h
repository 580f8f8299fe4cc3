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

// The bytes of count packed pixels words[first + k·step], plane by plane:
// byte s of pixel k goes to planes[s·planeStride + k].
inline void unpackRgbaRun(const uint32_t* words, uint64_t first, uint64_t step, size_t count,
                          size_t planes, uint8_t* out, size_t planeStride) {
  for (size_t s = 0; s < planes; ++s) {
    uint8_t* dst = out + s * planeStride;
    const unsigned shift = unsigned(8 * s);
    for (size_t k = 0; k < count; ++k)
      dst[k] = static_cast<uint8_t>(words[first + k * step] >> shift);
  }
}

// Stores the bytes of one packed pixel into planes 0..planes-1 of the result.
inline void storeRgbaPixel(uint8_t* out, size_t outRow, size_t outCol, size_t planes, uint32_t word,
                           const PixelRegion& region) {
  for (size_t s = 0; s < planes; ++s) {
    out[outputElementIndex(outRow, outCol, s, region)] = static_cast<uint8_t>(word >> (8 * s));
  }
}
