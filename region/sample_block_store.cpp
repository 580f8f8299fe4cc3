/*
 * Places blocks of whole-byte samples into a column-major result. regionBlock resolves the address
 * of the first region sample and expresses the strides in elements, so the kernel from
 * sampleBlockStoreFor needs nothing but the block. A null kernel means the depth has no block
 * path.
 */
#include "region/sample_block_store.h"

#include "region/block_transpose.h"

namespace {

template <typename T, typename Op>
void storeBlockAs(const SampleBlock& b) {
  const T* src = reinterpret_cast<const T*>(b.src);
  T* out = static_cast<T*>(b.out) + b.outFirst;
  // Adjacent pixels with all samples taken are split into planes by one call; otherwise each plane
  // is transposed on its own, starting s samples in.
  if (b.planes > 1 && b.srcColStride == b.planes) {
    transposePixelsToColumns(src, b.srcRowStride, b.planes, b.rows, b.cols, out, b.outColStride,
                             b.outPlaneStride, Op());
    return;
  }
  for (size_t s = 0; s < b.planes; ++s) {
    transposeToColumns(src + s, b.srcRowStride, b.srcColStride, b.rows, b.cols,
                       out + s * b.outPlaneStride, b.outColStride, Op());
  }
}

// MinIsWhite bytes: the maximum is 255 for every block of 8-bit samples.
struct InvertByte : InvertSample {
  InvertByte() : InvertSample{255} {}
};

}  // namespace

SampleBlockStoreFn sampleBlockStoreFor(const ImageInfo& info) {
  switch (info.bitsPerSample) {
    case 8:
      return info.photometric == PHOTOMETRIC_MINISWHITE ? storeBlockAs<uint8_t, InvertByte>
                                                        : storeBlockAs<uint8_t, KeepSample>;
    case 16:
      return storeBlockAs<uint16_t, KeepSample>;
    case 32:
      return storeBlockAs<uint32_t, KeepSample>;
    case 64:
      return storeBlockAs<uint64_t, KeepSample>;
    default:
      return nullptr;
  }
}

SampleBlock regionBlock(const uint8_t* rowStart, uint64_t rowBytes, uint64_t firstCol, size_t rows,
                        size_t cols, size_t planes, size_t outRow, size_t outCol, uint16_t plane,
                        zuArray* result, const ImageInfo& info, const PixelRegion& region) {
  // Used as a divisor below, so the depth must be at least 8 bits.
  const size_t elementBytes = info.bitsPerSample / 8;
  // A row of a separate plane holds one sample per column, so its offsets and strides must not be
  // scaled by samplesPerPixel.
  const bool onePlane = planes == 1 && info.planarConfig == PLANARCONFIG_SEPARATE;
  const uint64_t samplesPerColumn = onePlane ? 1 : info.samplesPerPixel;
  SampleBlock b;
  b.src = rowStart + firstCol * samplesPerColumn * elementBytes;
  // For example, 600-byte rows of 16-bit samples at row increment 3 are 600 / 2 * 3 = 900 elements
  // apart.
  b.srcRowStride = static_cast<size_t>(rowBytes / elementBytes * region.rowIncr);
  b.srcColStride = static_cast<size_t>(samplesPerColumn * region.colIncr);
  b.rows = rows;
  b.cols = cols;
  b.planes = planes;
  b.out = zuGetData(result);
  b.outFirst = outputElementIndex(outRow, outCol, plane, region);
  b.outColStride = region.outRows;
  b.outPlaneStride = size_t(region.outRows) * region.outCols;
  return b;
}
