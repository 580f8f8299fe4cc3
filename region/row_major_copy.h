// Moves samples into a row-major result. Where the source row holds the
// region's pixels adjacent, with every sample the result keeps, a source row
// is already a result row: it goes out as one run. Otherwise each sample is
// moved on its own, row by row, so the result is still written in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "region/block_transpose.h"

// Strides in elements. Source sample p of (r, c) is
// src[r * srcRowStride + c * srcColStride + p * srcPlaneStride].
struct RowMajorSource {
  ptrdiff_t rowStride;
  size_t colStride;
  ptrdiff_t planeStride;
};

struct RowMajorTarget {
  size_t rowStride;
  size_t colStride;
  size_t planeStride;
};

// dst[r * rowStride + c * colStride + p * planeStride] = op(source sample p
// of (r, c)) for r < rows, c < cols, p < planes.
template <typename T, typename Op = KeepSample>
void copyToRowMajor(const T* src, const RowMajorSource& s, size_t rows, size_t cols, size_t planes,
                    T* dst, const RowMajorTarget& d, Op op = Op()) {
  const bool runs = s.colStride == planes && d.colStride == planes &&
                    (planes == 1 || (s.planeStride == 1 && d.planeStride == 1));
  for (size_t r = 0; r < rows; ++r) {
    const T* from = src + ptrdiff_t(r) * s.rowStride;
    T* to = dst + r * d.rowStride;
    if (runs) {
      const size_t n = cols * planes;
      if constexpr (std::is_same_v<Op, KeepSample>) {
        std::memcpy(to, from, n * sizeof(T));
      } else {
        for (size_t i = 0; i < n; ++i) to[i] = op(from[i]);
      }
      continue;
    }
    if (planes == 1) {
      // One plane of several (separate planes, colour rasters): a strided
      // scatter the compiler keeps in registers.
      for (size_t c = 0; c < cols; ++c) to[c * d.colStride] = op(from[c * s.colStride]);
      continue;
    }
    for (size_t c = 0; c < cols; ++c) {
      const T* pixel = from + c * s.colStride;
      T* out = to + c * d.colStride;
      for (size_t p = 0; p < planes; ++p) {
        out[p * d.planeStride] = op(pixel[ptrdiff_t(p) * s.planeStride]);
      }
    }
  }
}

// Plane after plane into rows of adjacent samples: dst row r (at dst +
// r * cols * planes) gets sample p of pixel c from src[p * planeStride +
// r * rowStride + c]. Each destination row is written once, in order; the
// usual counts of planes get a loop the compiler unrolls and vectorises.
template <typename T, size_t Planes>
void interleaveRow(const T* src, size_t planeStride, size_t cols, T* dst) {
  for (size_t c = 0; c < cols; ++c) {
    for (size_t p = 0; p < Planes; ++p) dst[c * Planes + p] = src[p * planeStride + c];
  }
}

template <typename T>
void interleavePlanes(const T* src, size_t planeStride, size_t rowStride, size_t planes,
                      size_t rows, size_t cols, T* dst) {
  for (size_t r = 0; r < rows; ++r) {
    const T* from = src + r * rowStride;
    T* to = dst + r * cols * planes;
    switch (planes) {
      case 2:
        interleaveRow<T, 2>(from, planeStride, cols, to);
        break;
      case 3:
        interleaveRow<T, 3>(from, planeStride, cols, to);
        break;
      case 4:
        interleaveRow<T, 4>(from, planeStride, cols, to);
        break;
      default:
        for (size_t c = 0; c < cols; ++c) {
          for (size_t p = 0; p < planes; ++p) to[c * planes + p] = from[p * planeStride + c];
        }
    }
  }
}
