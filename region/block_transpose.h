// Moves a block of row-major samples into column-major storage. Writing runs
// down each destination column while the source block stays in cache, instead
// of one scattered store per sample. Where the samples of a source row are
// adjacent, whole squares of them are transposed in SSE2 registers and each
// finished column run goes out in one sequential write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

struct KeepSample {
  template <typename T>
  T operator()(T v) const {
    return v;
  }
#if defined(__SSE2__)
  __m128i lanes(__m128i v) const {
    return v;
  }
#endif
};

// MinIsWhite samples of up to 8 bits are stored as maximum - value.
struct InvertSample {
  uint8_t maximum;
  uint8_t operator()(uint8_t v) const { return static_cast<uint8_t>(maximum - v); }
#if defined(__SSE2__)
  __m128i lanes(__m128i v) const {
    return _mm_sub_epi8(_mm_set1_epi8(char(maximum)), v);
  }
#endif
};

// MinIsWhite bytes: the maximum is 255 for every 8-bit sample.
struct InvertByte : InvertSample {
  InvertByte() : InvertSample{255} {}
};

namespace transpose_detail {

// Copies a run shorter than 16 bytes. Runs are short and of many lengths, and
// a library copy of a variable length pays a start-up cost far above that.
inline void copyShort(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes & 8) std::memcpy(dst, src, 8), dst += 8, src += 8;
  if (bytes & 4) std::memcpy(dst, src, 4), dst += 4, src += 4;
  if (bytes & 2) std::memcpy(dst, src, 2), dst += 2, src += 2;
  if (bytes & 1) *dst = *src;
}

// Copies a run of any length the same way, 16 bytes at a time.
inline void copyBytes(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) std::memcpy(dst + i, src + i, 16);
  copyShort(dst + i, src + i, bytes - i);
}

template <typename T, typename Op>
void transposeScalar(const T* src, ptrdiff_t srcRowStride, size_t srcColStride, size_t rows,
                     size_t cols, T* dst, size_t dstColStride, Op op) {
  constexpr size_t kColBlock = 64;
  constexpr size_t kRowBlock = 64;
  for (size_t r0 = 0; r0 < rows; r0 += kRowBlock) {
    const size_t r1 = r0 + kRowBlock < rows ? r0 + kRowBlock : rows;
    for (size_t c0 = 0; c0 < cols; c0 += kColBlock) {
      const size_t c1 = c0 + kColBlock < cols ? c0 + kColBlock : cols;
      for (size_t c = c0; c < c1; ++c) {
        const T* s = src + c * srcColStride;
        T* d = dst + c * dstColStride;
        for (size_t r = r0; r < r1; ++r) d[r] = op(s[ptrdiff_t(r) * srcRowStride]);
      }
    }
  }
}

#if defined(__SSE2__)

// The vector path takes plain integer words of 1, 2, 4 or 8 bytes (floating
// point samples travel as their bit patterns), and the inversion only on bytes.
template <typename T, typename Op>
constexpr bool kVectorizable = std::is_integral_v<T> &&
                               (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 ||
                                sizeof(T) == 8) &&
                               (std::is_same_v<Op, KeepSample> ||
                                (std::is_base_of_v<InvertSample, Op> && sizeof(T) == 1));

template <size_t Bytes>
inline void interleave(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  if constexpr (Bytes == 1) {
    lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
  } else if constexpr (Bytes == 2) {
    lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
  } else if constexpr (Bytes == 4) {
    lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
  } else {
    lo = _mm_unpacklo_epi64(a, b), hi = _mm_unpackhi_epi64(a, b);
  }
}

// Register i holds row i of an n × n square (n = 16 / Bytes). Interleaving
// row i with row i + n/2, log2(n) times over, leaves column i in register i.
template <size_t Bytes>
inline void transposeSquare(__m128i* r) {
  constexpr int n = 16 / Bytes;
  for (int width = 1; width < n; width *= 2) {
    __m128i t[n];
    for (int i = 0; i < n / 2; ++i) interleave<Bytes>(r[i], r[i + n / 2], t[2 * i], t[2 * i + 1]);
    for (int i = 0; i < n; ++i) r[i] = t[i];
  }
}

// A column run that covers whole cache lines goes out with streaming stores,
// which skip reading the destination lines into the cache first; the caller
// fences once it is done. So do runs of columns that lie end to end in the
// result (the block holds whole result columns): their 16-byte pieces fill
// the lines together. Other partial lines stay ordinary stores: a streaming
// store that fills only part of a line costs more than the read it saves.
// `run` is 16-byte aligned.
inline bool storeRun(uint8_t* dst, const uint8_t* run, size_t bytes, bool endToEnd) {
  const bool lines = bytes % 64 == 0 && reinterpret_cast<uintptr_t>(dst) % 64 == 0;
  const bool pieces = endToEnd && bytes % 16 == 0 && reinterpret_cast<uintptr_t>(dst) % 16 == 0;
  if (lines || pieces) {
    for (size_t i = 0; i < bytes; i += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(run + i)));
    }
    return bytes != 0;
  }
  copyBytes(dst, run, bytes);
  return false;
}

// Source rows with adjacent samples, at least one square wide and two rows
// high. True when it used streaming stores.
template <typename T, typename Op>
bool transposeVector(const T* src, ptrdiff_t srcRowStride, size_t rows, size_t cols, T* dst,
                     size_t dstColStride, Op op) {
  constexpr size_t n = 16 / sizeof(T);
  // n column runs of up to kRun elements are gathered in 4 KB, then written.
  constexpr size_t kRun = 4096 / sizeof(T) / n;
  alignas(64) T runs[n * kRun];
  bool streamed = false;
  const size_t fullCols = cols / n * n;
  const bool endToEnd = dstColStride == rows;
  for (size_t c0 = 0; c0 < fullCols; c0 += n) {
    for (size_t rb = 0; rb < rows; rb += kRun) {
      const size_t count = rows - rb < kRun ? rows - rb : kRun;
      const T* s = src + ptrdiff_t(rb) * srcRowStride + c0;
      // The last square may be partial (a block of 8 rows, say): its missing
      // rows are zeros, and only the rows that exist are written out.
      for (size_t r0 = 0; r0 < count; r0 += n) {
        const size_t have = count - r0 < n ? count - r0 : n;
        __m128i r[n];
        for (size_t i = 0; i < n; ++i) {
          r[i] = i < have ? op.lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                s + ptrdiff_t(r0 + i) * srcRowStride)))
                          : _mm_setzero_si128();
        }
        transposeSquare<sizeof(T)>(r);
        for (size_t i = 0; i < n; ++i) {
          _mm_store_si128(reinterpret_cast<__m128i*>(runs + i * kRun + r0), r[i]);
        }
      }
      for (size_t i = 0; i < n; ++i) {
        streamed |= storeRun(reinterpret_cast<uint8_t*>(dst + (c0 + i) * dstColStride + rb),
                             reinterpret_cast<const uint8_t*>(runs + i * kRun), count * sizeof(T),
                             endToEnd);
      }
    }
  }
  transposeScalar(src + fullCols, srcRowStride, 1, rows, cols - fullCols,
                  dst + fullCols * dstColStride, dstColStride, op);
  return streamed;
}

#endif

// Streaming stores are weakly ordered: they must be visible before the array
// is handed to anyone else.
inline void fenceStreamedStores(bool streamed) {
#if defined(__SSE2__)
  if (streamed) _mm_sfence();
#else
  (void)streamed;
#endif
}

// As transposeToColumns, leaving the fence to the caller.
template <typename T, typename Op>
bool transposeUnfenced(const T* src, ptrdiff_t srcRowStride, size_t srcColStride, size_t rows,
                       size_t cols, T* dst, size_t dstColStride, Op op) {
#if defined(__SSE2__)
  if constexpr (kVectorizable<T, Op>) {
    constexpr size_t n = 16 / sizeof(T);
    if (srcColStride == 1 && rows >= 2 && cols >= n) {
      return transposeVector(src, srcRowStride, rows, cols, dst, dstColStride, op);
    }
  }
#endif
  transposeScalar(src, srcRowStride, srcColStride, rows, cols, dst, dstColStride, op);
  return false;
}

}  // namespace transpose_detail

// dst[c * dstColStride + r] = op(src[r * srcRowStride + c * srcColStride])
// for r < rows and c < cols (strides counted in elements).
template <typename T, typename Op = KeepSample>
void transposeToColumns(const T* src, ptrdiff_t srcRowStride, size_t srcColStride, size_t rows,
                        size_t cols, T* dst, size_t dstColStride, Op op = Op()) {
  transpose_detail::fenceStreamedStores(transpose_detail::transposeUnfenced(
      src, srcRowStride, srcColStride, rows, cols, dst, dstColStride, op));
}

namespace transpose_detail {

constexpr size_t kSplitCols = 16;
constexpr size_t kSplitRows = 64;
constexpr size_t kSplitPlane = kSplitCols * kSplitRows;

#if defined(__SSE2__)

// Byte j of plane k is byte 3j + k of 48 interleaved bytes, found in
// register (3j + k) / 16; the other two registers contribute nothing there.
struct TripleMasks {
  uint8_t m[3][3][16];
  constexpr TripleMasks() : m{} {
    for (int k = 0; k < 3; ++k) {
      for (int reg = 0; reg < 3; ++reg) {
        for (int j = 0; j < 16; ++j) {
          const int b = 3 * j + k;
          m[k][reg][j] = b / 16 == reg ? uint8_t(b % 16) : uint8_t(0x80);
        }
      }
    }
  }
};
alignas(16) inline constexpr TripleMasks kTripleMasks{};

// 16 pixels of three bytes a row into three planes, by byte shuffles. Only
// called where the processor has SSSE3.
__attribute__((target("ssse3"))) inline void splitByteTriples(const uint8_t* src,
                                                              ptrdiff_t srcRowStride, size_t rows,
                                                              uint8_t* planes) {
  __m128i m[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int reg = 0; reg < 3; ++reg) {
      m[k][reg] = _mm_load_si128(reinterpret_cast<const __m128i*>(kTripleMasks.m[k][reg]));
    }
  }
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + ptrdiff_t(r) * srcRowStride;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    for (int k = 0; k < 3; ++k) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
                       _mm_shuffle_epi8(c, m[k][2]));
      _mm_store_si128(reinterpret_cast<__m128i*>(planes + k * kSplitPlane + r * kSplitCols), v);
    }
  }
}

// 16 pixels of four bytes a row into four planes: shift, mask and pack.
inline void splitByteQuads(const uint8_t* src, ptrdiff_t srcRowStride, size_t rows,
                           uint8_t* planes) {
  const __m128i low = _mm_set1_epi32(0xFF);
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + ptrdiff_t(r) * srcRowStride;
    __m128i v[4];
    for (int i = 0; i < 4; ++i)
      v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
    for (int k = 0; k < 4; ++k) {
      __m128i w[4];
      for (int i = 0; i < 4; ++i) w[i] = _mm_and_si128(_mm_srli_epi32(v[i], 8 * k), low);
      const __m128i packed =
          _mm_packus_epi16(_mm_packs_epi32(w[0], w[1]), _mm_packs_epi32(w[2], w[3]));
      _mm_store_si128(reinterpret_cast<__m128i*>(planes + k * kSplitPlane + r * kSplitCols),
                      packed);
    }
  }
}

inline bool haveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

#endif

// `rows` rows of `width` (at most kSplitCols) pixels of spp samples into
// spp planes of kSplitCols elements a row.
template <typename T>
void splitPixels(const T* src, ptrdiff_t srcRowStride, size_t spp, size_t rows, size_t width,
                 T* planes) {
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 1) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(src);
    uint8_t* out = reinterpret_cast<uint8_t*>(planes);
    if (width == kSplitCols && spp == 3 && haveSsse3()) {
      return splitByteTriples(bytes, srcRowStride, rows, out);
    }
    if (width == kSplitCols && spp == 4) return splitByteQuads(bytes, srcRowStride, rows, out);
  }
#endif
  for (size_t r = 0; r < rows; ++r) {
    const T* s = src + ptrdiff_t(r) * srcRowStride;
    for (size_t j = 0; j < width; ++j) {
      for (size_t k = 0; k < spp; ++k)
        planes[k * kSplitPlane + r * kSplitCols + j] = s[j * spp + k];
    }
  }
}

}  // namespace transpose_detail

// Rows of pixels of spp interleaved samples, adjacent pixels: sample k < keep
// of (r, c) goes to dst[k * dstPlaneStride + c * dstColStride + r]; samples
// from keep on are dropped. Each strip of 16 columns is first split into
// small planes that stay in the L1 cache, so every sample is read once and
// the planes go through the register transposes.
template <typename T, typename Op = KeepSample>
void transposePixelsToColumns(const T* src, ptrdiff_t srcRowStride, size_t spp, size_t keep,
                              size_t rows, size_t cols, T* dst, size_t dstColStride,
                              size_t dstPlaneStride, Op op = Op()) {
  using namespace transpose_detail;
  if (spp == 1 || spp > 4) {
    for (size_t k = 0; k < keep; ++k) {
      transposeToColumns(src + k, srcRowStride, spp, rows, cols, dst + k * dstPlaneStride,
                         dstColStride, op);
    }
    return;
  }
  alignas(64) T planes[4 * kSplitPlane];
  bool streamed = false;
  for (size_t c0 = 0; c0 < cols; c0 += kSplitCols) {
    const size_t width = cols - c0 < kSplitCols ? cols - c0 : kSplitCols;
    for (size_t r0 = 0; r0 < rows; r0 += kSplitRows) {
      const size_t count = rows - r0 < kSplitRows ? rows - r0 : kSplitRows;
      splitPixels(src + ptrdiff_t(r0) * srcRowStride + c0 * spp, srcRowStride, spp, count, width,
                  planes);
      for (size_t k = 0; k < keep; ++k) {
        streamed |=
            transposeUnfenced(planes + k * kSplitPlane, kSplitCols, 1, count, width,
                              dst + k * dstPlaneStride + c0 * dstColStride + r0, dstColStride, op);
      }
    }
  }
  fenceStreamedStores(streamed);
}
