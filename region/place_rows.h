// The one placement of rows of decoded pixels into a result as its layout
// says: transposed down the columns of a column-major result, copied along
// the rows of a row-major one. The fast paths place every block of
// scanlines through it; where a result row lies exactly as a scanline does,
// they decode into the result instead and need no placement at all.
#pragma once

#include <cstddef>

#include "region/block_transpose.h"
#include "region/result_layout.h"
#include "region/row_major_copy.h"

// Whether each result row is its pixels' samples adjacent, pixel after pixel,
// as in a scanline of interleaved samples: then a scanline is a result row as
// it stands.
inline bool rowsLieAsScanlines(const ResultLayout& l) {
  return l.strides.col == l.planes && (l.planes == 1 || l.strides.plane == 1) &&
         (l.rows == 1 || l.strides.row == l.cols * l.planes);
}

// Places rows × cols pixels of `planes` samples from src (sample p of pixel
// (r, c) at src[r * srcRowStride + c * srcColStride + p]) at result rows
// row0.., columns col0.. and planes plane0.. of the result whose elements
// start at out.
template <typename T, typename Op = KeepSample>
void placeRows(const ResultLayout& l, const T* src, ptrdiff_t srcRowStride, size_t srcColStride,
               size_t planes, size_t rows, size_t cols, T* out, size_t row0, size_t col0,
               size_t plane0, Op op = Op()) {
  T* first = out + elementIndexOf(l.strides, row0, col0, plane0);
  if (l.order == ResultOrder::rowMajor) {
    copyToRowMajor(src, RowMajorSource{srcRowStride, srcColStride, 1}, rows, cols, planes, first,
                   RowMajorTarget{l.strides.row, l.strides.col, l.strides.plane}, op);
    return;
  }
  if (planes > 1 && srcColStride == planes) {
    transposePixelsToColumns(src, srcRowStride, planes, planes, rows, cols, first, l.strides.col,
                             l.strides.plane, op);
    return;
  }
  for (size_t p = 0; p < planes; ++p) {
    transposeToColumns(src + p, srcRowStride, srcColStride, rows, cols, first + p * l.strides.plane,
                       l.strides.col, op);
  }
}
