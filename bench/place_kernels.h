// The placement the limit loops use: rows of decoded samples into column
// runs of a column-major array, as fast as plain C++ and SSE2 get it.
// Unit column steps go through register transposes of 16 × 16 bytes, 8 × 8
// 16-bit words or 4 × 4 32-bit words; other steps and the edges are scalar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "region/block_transpose.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// dst[c * dstColStride + r] = src[r * rowStride + c * colStride] for r < rows
// and c < cols; strides in elements, source strides may be negative.
template <typename T>
void placeScalar(const T* src, ptrdiff_t rowStride, ptrdiff_t colStride, size_t rows, size_t cols,
                 T* dst, size_t dstColStride) {
  constexpr size_t kBlock = 64;
  for (size_t r0 = 0; r0 < rows; r0 += kBlock) {
    const size_t r1 = r0 + kBlock < rows ? r0 + kBlock : rows;
    for (size_t c = 0; c < cols; ++c) {
      const T* s = src + ptrdiff_t(c) * colStride;
      T* d = dst + c * dstColStride;
      for (size_t r = r0; r < r1; ++r) d[r] = s[ptrdiff_t(r) * rowStride];
    }
  }
}

#if defined(__SSE2__)

namespace place_detail {

// Interleaving rows i and i + n/2 n-bit-wise, log2(n) times, transposes an
// n × n block held in n registers.
template <int N, typename Unpack>
inline void shuffleRounds(__m128i* r, int rounds, Unpack unpack) {
  __m128i t[N];
  for (int k = 0; k < rounds; ++k) {
    for (int i = 0; i < N / 2; ++i) unpack(r[i], r[i + N / 2], t[2 * i], t[2 * i + 1]);
    for (int i = 0; i < N; ++i) r[i] = t[i];
  }
}

template <typename T>
struct Transpose;

template <>
struct Transpose<uint8_t> {
  static constexpr int kN = 16;
  static void block(const uint8_t* src, ptrdiff_t rowStride, uint8_t* dst, size_t dstStride) {
    __m128i r[16];
    for (int i = 0; i < 16; ++i) {
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * rowStride));
    }
    shuffleRounds<16>(r, 4, [](__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
      lo = _mm_unpacklo_epi8(a, b);
      hi = _mm_unpackhi_epi8(a, b);
    });
    for (int i = 0; i < 16; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), r[i]);
  }
};

template <>
struct Transpose<uint16_t> {
  static constexpr int kN = 8;
  static void block(const uint16_t* src, ptrdiff_t rowStride, uint16_t* dst, size_t dstStride) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * rowStride));
    }
    shuffleRounds<8>(r, 3, [](__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
      lo = _mm_unpacklo_epi16(a, b);
      hi = _mm_unpackhi_epi16(a, b);
    });
    for (int i = 0; i < 8; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), r[i]);
  }
};

template <>
struct Transpose<uint32_t> {
  static constexpr int kN = 4;
  static void block(const uint32_t* src, ptrdiff_t rowStride, uint32_t* dst, size_t dstStride) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * rowStride));
    }
    shuffleRounds<4>(r, 2, [](__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
      lo = _mm_unpacklo_epi32(a, b);
      hi = _mm_unpackhi_epi32(a, b);
    });
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), r[i]);
  }
};

// Copies one finished column run to the array. A run that starts 16-byte
// aligned goes out with streaming stores, which skip reading the
// destination lines into the cache first.
inline void storeRun(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
  if (reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
    for (; i + 16 <= bytes; i += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(src + i)));
    }
  }
  std::memcpy(dst + i, src + i, bytes - i);
}

}  // namespace place_detail

template <typename T>
void placeRows(const T* src, ptrdiff_t rowStride, ptrdiff_t colStride, size_t rows, size_t cols,
               T* dst, size_t dstColStride) {
  using K = place_detail::Transpose<T>;
  constexpr size_t n = K::kN;
  // Column runs are built in a small buffer (n columns of up to kRun
  // elements, 4 KB), so each goes to the array as one sequential write.
  constexpr size_t kRun = 4096 / sizeof(T) / n;
  if (colStride != 1 || rows < n || cols < n) {
    placeScalar(src, rowStride, colStride, rows, cols, dst, dstColStride);
    return;
  }
  alignas(64) T runs[n * kRun];
  const size_t fullCols = cols / n * n;
  for (size_t c0 = 0; c0 < fullCols; c0 += n) {
    for (size_t rb = 0; rb < rows; rb += kRun) {
      const size_t count = rows - rb < kRun ? rows - rb : kRun;
      const size_t full = count / n * n;
      const T* s = src + ptrdiff_t(rb) * rowStride + ptrdiff_t(c0);
      for (size_t r0 = 0; r0 < full; r0 += n) {
        K::block(s + ptrdiff_t(r0) * rowStride, rowStride, runs + r0, kRun);
      }
      placeScalar(s + ptrdiff_t(full) * rowStride, rowStride, 1, count - full, n, runs + full,
                  kRun);
      for (size_t c = 0; c < n; ++c) {
        place_detail::storeRun(reinterpret_cast<uint8_t*>(dst + (c0 + c) * dstColStride + rb),
                               reinterpret_cast<const uint8_t*>(runs + c * kRun),
                               count * sizeof(T));
      }
    }
  }
  if (fullCols < cols) {
    placeScalar(src + ptrdiff_t(fullCols), rowStride, 1, rows, cols - fullCols,
                dst + fullCols * dstColStride, dstColStride);
  }
}

// Streaming stores are weakly ordered: a placement ends with this before
// anyone reads the array.
inline void finishPlacement() {
  _mm_sfence();
}

#else

inline void finishPlacement() {}

template <typename T>
void placeRows(const T* src, ptrdiff_t rowStride, ptrdiff_t colStride, size_t rows, size_t cols,
               T* dst, size_t dstColStride) {
  placeScalar(src, rowStride, colStride, rows, cols, dst, dstColStride);
}

#endif

// Interleaved pixels of spp samples (at most 4); the first `keep` samples
// go to planes dst[0 .. keep). Each group of 16 columns is split into small
// planes that stay in the L1 cache, and those go through placeRows.
template <typename T>
void placeInterleaved(const T* src, ptrdiff_t rowStride, size_t spp, size_t keep, size_t rows,
                      size_t cols, T* const* dst, size_t dstColStride) {
  constexpr size_t kCols = transpose_detail::kSplitCols;
  constexpr size_t kRows = transpose_detail::kSplitRows;
  constexpr size_t kPlane = transpose_detail::kSplitPlane;
  alignas(64) T planes[4 * kPlane];
  for (size_t c0 = 0; c0 < cols; c0 += kCols) {
    const size_t width = cols - c0 < kCols ? cols - c0 : kCols;
    for (size_t r0 = 0; r0 < rows; r0 += kRows) {
      const size_t count = rows - r0 < kRows ? rows - r0 : kRows;
      // The pixel split is the module's own (byte shuffles for RGB, masks and
      // packs for four bytes); what the limit measures is the placement.
      transpose_detail::splitPixels(src + ptrdiff_t(r0) * rowStride + ptrdiff_t(c0 * spp),
                                    rowStride, spp, count, width, planes);
      for (size_t k = 0; k < keep; ++k) {
        placeRows(planes + k * kPlane, ptrdiff_t(kCols), 1, count, width,
                  dst[k] + c0 * dstColStride + r0, dstColStride);
      }
    }
  }
}
