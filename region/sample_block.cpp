/*
 * Places blocks of decoded samples into the result with a kernel chosen by sample depth and result
 * order. regionBlock turns the region's increments and the layout into source and result strides;
 * sampleBlockStoreFor picks the kernel that reads them, and where it returns null placeBlockRows
 * does the job through the row kernel. A SampleBlock only points at the source rows, the result
 * and the coding, so all three must outlive its use.
 */
#include "region/sample_block.h"

#include "region/block_transpose.h"
#include "region/row_major_copy.h"

namespace {

// T stands for a sample width, not a number type: the kernel only needs to move elements of that
// size.
template <typename T, typename Op>
void storeBlockAs(const SampleBlock& b) {
  const T* src = reinterpret_cast<const T*>(b.src) + b.firstSample;
  // Bytes become elements, so the byte stride must be a multiple of sizeof(T): 1200 bytes between
  // rows of uint16_t are 600 elements.
  const size_t rowStride = b.srcRowStride / sizeof(T);
  T* out = static_cast<T*>(b.out) + b.outFirst;
  // Holds for interleaved pixels at column increment 1. RGB at increment 2 has a stride of 6
  // against 3 planes and goes plane by plane below.
  if (b.planes > 1 && b.srcColStride == b.planes) {
    transposePixelsToColumns(src, rowStride, b.planes, b.planes, b.rows, b.cols, out,
                             b.outColStride, b.outPlaneStride, Op());
    return;
  }
  for (size_t s = 0; s < b.planes; ++s) {
    transposeToColumns(src + s, rowStride, b.srcColStride, b.rows, b.cols,
                       out + s * b.outPlaneStride, b.outColStride, Op());
  }
}

// Into a row-major result the block's rows go in order, each a run where the
// region's pixels lie adjacent in the row.
template <typename T, typename Op>
void storeRowMajorBlockAs(const SampleBlock& b) {
  const T* src = reinterpret_cast<const T*>(b.src) + b.firstSample;
  const RowMajorSource from{ptrdiff_t(b.srcRowStride / sizeof(T)), b.srcColStride, 1};
  const RowMajorTarget to{b.outRowStride, b.outColStride, b.outPlaneStride};
  copyToRowMajor(src, from, b.rows, b.cols, b.planes, static_cast<T*>(b.out) + b.outFirst, to,
                 Op());
}

// Packed samples are unpacked by the row kernel into a small row-major
// block of result elements (contiguous runs, so the kernel's stores are
// sequential), which then goes through the block transpose.
template <typename T>
void storePackedBlockAs(const SampleBlock& b) {
  constexpr size_t kChunkRows = 64;
  // The chunk takes 16 KB of stack whatever T is: 256 columns of uint8_t, 128 of uint16_t or 64 of
  // uint32_t.
  constexpr size_t kChunkCols = 16384 / kChunkRows / sizeof(T);
  alignas(64) T chunk[kChunkRows * kChunkCols];
  const SampleCoding& coding = *b.coding;
  T* out = static_cast<T*>(b.out) + b.outFirst;
  for (size_t s = 0; s < b.planes; ++s) {
    for (size_t c0 = 0; c0 < b.cols; c0 += kChunkCols) {
      const size_t cols = b.cols - c0 < kChunkCols ? b.cols - c0 : kChunkCols;
      // A sample index, not a pointer, because a packed sample can begin inside a byte. c0 counts
      // region columns, hence the stride.
      const uint64_t first = b.firstSample + s + c0 * b.srcColStride;
      for (size_t r0 = 0; r0 < b.rows; r0 += kChunkRows) {
        const size_t rows = b.rows - r0 < kChunkRows ? b.rows - r0 : kChunkRows;
        for (size_t r = 0; r < rows; ++r) {
          coding.storeRow(chunk, r * kChunkCols, 1, b.src + (r0 + r) * b.srcRowStride, first,
                          b.srcColStride, cols, coding);
        }
        // r0 is added unscaled because neighbouring rows are one element apart in a column-major
        // result, the only order this kernel is chosen for.
        transposeToColumns(chunk, kChunkCols, 1, rows, cols,
                           out + s * b.outPlaneStride + c0 * b.outColStride + r0, b.outColStride);
      }
    }
  }
}

// Packed samples go through the row kernel one row at a time: in row-major
// order its stores already run along the result.
SampleBlockStoreFn rowMajorBlockStoreFor(const SampleCoding& coding) {
  switch (coding.bitsPerSample) {
    case 8:
      return coding.invertMask ? storeRowMajorBlockAs<uint8_t, InvertByte>
                               : storeRowMajorBlockAs<uint8_t, KeepSample>;
    case 16:
      return storeRowMajorBlockAs<uint16_t, KeepSample>;
    case 32:
      return storeRowMajorBlockAs<uint32_t, KeepSample>;
    case 64:
      return storeRowMajorBlockAs<uint64_t, KeepSample>;
    default:
      return nullptr;
  }
}

}  // namespace

SampleBlockStoreFn sampleBlockStoreFor(const SampleCoding& coding, ResultOrder order) {
  if (order == ResultOrder::rowMajor) return rowMajorBlockStoreFor(coding);
  const uint16_t bits = coding.bitsPerSample;
  // T must be the element the row kernel writes, as it fills the chunk by element index: 4-bit
  // samples go to uint8_t, 12-bit to uint16_t, 24-bit to uint32_t.
  if (!samplesAreWords(bits) && bits >= 1 && bits < 32 && coding.storeRow) {
    if (bits < 8) return storePackedBlockAs<uint8_t>;
    return bits < 16 ? storePackedBlockAs<uint16_t> : storePackedBlockAs<uint32_t>;
  }
  switch (bits) {
    case 8:
      return coding.invertMask ? storeBlockAs<uint8_t, InvertByte>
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

// Serves both result orders, since every step in the result comes from the block's strides. Needs
// coding.storeRow to be set.
void placeBlockRows(const SampleBlock& b) {
  const SampleCoding& coding = *b.coding;
  for (size_t r = 0; r < b.rows; ++r) {
    const uint8_t* row = b.src + r * b.srcRowStride;
    for (size_t s = 0; s < b.planes; ++s) {
      coding.storeRow(b.out, b.outFirst + s * b.outPlaneStride + r * b.outRowStride, b.outColStride,
                      row, b.firstSample + s, b.srcColStride, b.cols, coding);
    }
  }
}

SampleBlock regionBlock(const uint8_t* rowStart, uint64_t rowBytes, uint64_t firstCol, size_t rows,
                        size_t cols, size_t planes, size_t outRow, size_t outCol, uint16_t plane,
                        void* out, const SampleCoding& coding, const PixelRegion& region,
                        const ResultLayout& layout) {
  SampleBlock b;
  b.src = rowStart;
  b.srcRowStride = static_cast<size_t>(rowBytes * region.rowIncr);
  // For RGB from column 5 at column increment 4, firstSample is 15 and srcColStride 12, so the
  // next sample read is 27, the first of column 9.
  b.firstSample = firstCol * planes;
  b.srcColStride = static_cast<size_t>(uint64_t(planes) * region.colIncr);
  b.coding = &coding;
  b.rows = rows;
  b.cols = cols;
  b.planes = planes;
  b.out = out;
  const ResultStrides& strides = layout.strides;
  b.outFirst = elementIndexOf(strides, outRow, outCol, plane);
  b.outRowStride = strides.row;
  b.outColStride = strides.col;
  b.outPlaneStride = strides.plane;
  return b;
}
