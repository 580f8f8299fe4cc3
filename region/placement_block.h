// Region rows gathered row-major into a small block, then written into the
// column-major result a block at a time: each result column receives a run
// of consecutive elements instead of one element per row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "describe/image_info.h"
#include "readers/scratch_buffer.h"
#include "region/block_transpose.h"
#include "region/pixel_region.h"

class PlacementBlock {
 public:
  // Room for up to a block of rows of `cols` elements in each of `planes`
  // planes, elements of the result's size. Not usable (ok() false) when even
  // a few rows would not fit the budget; callers then place row by row.
  PlacementBlock(size_t cols, size_t planes, size_t elementSize, size_t rowsWanted)
      : cols_(cols),
        planes_(planes),
        elementSize_(elementSize),
        rowStride_(paddedRowElements(cols * planes, elementSize)),
        capacity_(capacityFor(rowStride_ * elementSize, rowsWanted)),
        buffer_(capacity_ >= kMinRows ? bufferBytes(capacity_, rowStride_, elementSize) : 0) {}

  bool ok() const { return capacity_ >= kMinRows && buffer_.ok() && elementSize_ != 0; }
  size_t capacity() const { return capacity_; }

  // Where row i of plane s starts, as an element offset into data().
  size_t offsetOf(size_t i, size_t s) const { return i * rowStride_ + s * cols_; }
  void* data() const { return buffer_.data(); }

  // Writes rows 0 .. n-1 of every plane to output rows outRow .. outRow+n-1,
  // output columns outCol .. outCol+cols-1, planes firstPlane .. of result.
  void flush(zuArray* result, const PixelRegion& region, size_t n, size_t outRow, size_t outCol,
             size_t firstPlane = 0) const;

 private:
  static constexpr size_t kMinRows = 8;
  static constexpr size_t kBudget = size_t(1) << 20;

  // Rows a whole number of cache lines apart, one line more than needed, so
  // that the block's rows do not share cache sets when read down a column.
  static size_t paddedRowElements(size_t elements, size_t elementSize) {
    if (elementSize == 0) return 0;
    const size_t bytes = (elements * elementSize + 63) / 64 * 64 + 64;
    return bytes / elementSize;
  }
  // Never more rows than will come: a fresh buffer costs its page faults.
  static size_t capacityFor(size_t rowBytes, size_t rowsWanted) {
    size_t rows = rowBytes ? kBudget / rowBytes : 0;
    if (rows > 64) rows = 64;
    if (rows > rowsWanted) rows = rowsWanted < kMinRows ? kMinRows : rowsWanted;
    return rows;
  }

  size_t cols_;
  size_t planes_;
  size_t elementSize_;
  size_t rowStride_;
  size_t capacity_;
  ScratchBuffer buffer_;
};

// Whole output rows collected in order (output row 0, 1, ... of the region)
// and written a full block at a time.
class BlockedRows {
 public:
  BlockedRows(zuArray* result, const PixelRegion& region, size_t planes, size_t firstPlane = 0)
      : result_(result),
        region_(region),
        firstPlane_(firstPlane),
        block_(region.outCols, planes, zuGetElementSize(result), region.outRows) {}
  ~BlockedRows() = default;

  // Short result columns (a band of a few rows) take direct stores just as
  // well: the rows of one column then share a cache line anyway.
  bool ok() const {
    return block_.ok() && size_t(region_.outRows) * zuGetElementSize(result_) > kDirectColumnBytes;
  }
  void* data() const { return block_.data(); }
  // Element offset, in data(), of plane s of the row being collected.
  size_t offsetOf(size_t s) const { return block_.offsetOf(pending_, s); }

  void commitRow() {
    if (++pending_ == block_.capacity()) flushPending();
  }
  void finish() { flushPending(); }

 private:
  void flushPending() {
    block_.flush(result_, region_, pending_, outRow_, 0, firstPlane_);
    outRow_ += pending_;
    pending_ = 0;
  }

  static constexpr size_t kDirectColumnBytes = 256;

  zuArray* result_;
  const PixelRegion& region_;
  size_t firstPlane_;
  PlacementBlock block_;
  size_t pending_ = 0;
  size_t outRow_ = 0;
};
