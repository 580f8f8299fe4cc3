/*
 * Writes a gathered row-major block into the column-major result. The flush finds the element
 * where the block's first row, column and plane land, picks an unsigned type of the element's
 * width, and transposes the planes one after another.
 */
#include "region/placement_block.h"

namespace {

template <typename T>
void flushAs(const void* block, size_t rowStride, size_t n, size_t cols, size_t planes,
             size_t planeCols, void* out, size_t outFirst, size_t planeElements, size_t outRows) {
  const T* src = static_cast<const T*>(block);
  T* dst = static_cast<T*>(out) + outFirst;
  for (size_t s = 0; s < planes; ++s) {
    // In the block, plane s starts s * planeCols elements into each row, so rowStride spans all
    // the planes; in the result it starts s whole planes further on.
    transposeToColumns(src + s * planeCols, rowStride, 1, n, cols, dst + s * planeElements,
                       outRows);
  }
}

}  // namespace

void PlacementBlock::flush(zuArray* result, const PixelRegion& region, size_t n, size_t outRow,
                           size_t outCol, size_t firstPlane) const {
  // Finishing right after a full block was written leaves n at 0.
  if (n == 0 || cols_ == 0) return;
  const size_t outFirst = outputElementIndex(outRow, outCol, firstPlane, region);
  const size_t planeElements = size_t(region.outRows) * region.outCols;
  void* out = zuGetData(result);
  switch (elementSize_) {
    case 1:
      flushAs<uint8_t>(data(), rowStride_, n, cols_, planes_, cols_, out, outFirst, planeElements,
                       region.outRows);
      break;
    case 2:
      flushAs<uint16_t>(data(), rowStride_, n, cols_, planes_, cols_, out, outFirst, planeElements,
                        region.outRows);
      break;
    case 4:
      flushAs<uint32_t>(data(), rowStride_, n, cols_, planes_, cols_, out, outFirst, planeElements,
                        region.outRows);
      break;
    // Any width other than 1, 2 or 4 bytes is moved as 8-byte elements.
    default:
      flushAs<uint64_t>(data(), rowStride_, n, cols_, planes_, cols_, out, outFirst, planeElements,
                        region.outRows);
      break;
  }
}
