// Moves a block of row-major samples into column-major storage. Writing runs
// down each destination column while the source block stays in cache, instead
// of one scattered store per sample.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeepSample {
  template <typename T>
  T operator()(T v) const {
    return v;
  }
};

// MinIsWhite samples of up to 8 bits are stored as maximum - value.
struct InvertSample {
  uint8_t maximum;
  uint8_t operator()(uint8_t v) const { return static_cast<uint8_t>(maximum - v); }
};

// dst[c * dstColStride + r] = op(src[r * srcRowStride + c * srcColStride])
// for r < rows and c < cols (strides counted in elements).
template <typename T, typename Op = KeepSample>
void transposeToColumns(const T* src, size_t srcRowStride, size_t srcColStride, size_t rows,
                        size_t cols, T* dst, size_t dstColStride, Op op = Op()) {
  constexpr size_t kColBlock = 64;
  constexpr size_t kRowBlock = 64;
  for (size_t r0 = 0; r0 < rows; r0 += kRowBlock) {
    const size_t r1 = r0 + kRowBlock < rows ? r0 + kRowBlock : rows;
    for (size_t c0 = 0; c0 < cols; c0 += kColBlock) {
      const size_t c1 = c0 + kColBlock < cols ? c0 + kColBlock : cols;
      for (size_t c = c0; c < c1; ++c) {
        const T* s = src + c * srcColStride;
        T* d = dst + c * dstColStride;
        for (size_t r = r0; r < r1; ++r) d[r] = op(s[r * srcRowStride]);
      }
    }
  }
}
