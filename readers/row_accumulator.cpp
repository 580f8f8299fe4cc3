/*
 * Gathers region rows from consecutive short strips and transposes them together into a
 * column-major result. The constructor fixes the capacity and the buffer's layout, add stores rows
 * and flushes whenever the buffer is full, and flush places what is held. Held rows must follow
 * one another in the result, because only the first one's position is kept. Rows still held after
 * the last add reach the result through a further flush.
 */
#include "readers/row_accumulator.h"

#include <algorithm>
#include <cstring>

#include "base/scratch_buffer.h"
#include "region/block_transpose.h"

namespace {

constexpr size_t kMaxRows = 64;
constexpr size_t kBudget = size_t(1) << 20;

// T stands for the element's width alone: values are moved, not converted, so any element type of
// that size can pass through.
template <typename T>
void placeHeld(const uint8_t* rows, size_t held, size_t cols, size_t planes, bool interleaved,
               size_t rowElements, void* out, size_t outFirst, size_t colStride,
               size_t planeStride) {
  const T* src = reinterpret_cast<const T*>(rows);
  T* dst = static_cast<T*>(out) + outFirst;
  if (interleaved) {
    transposePixelsToColumns(src, ptrdiff_t(rowElements), planes, planes, held, cols, dst,
                             colStride, planeStride);
    return;
  }
  // Planar rows: plane s of every held row, one after another.
  for (size_t s = 0; s < planes; ++s) {
    transposeToColumns(src + s * cols, ptrdiff_t(rowElements), 1, held, cols, dst + s * planeStride,
                       colStride);
  }
}

}  // namespace

namespace {

// The rows one accumulator holds: up to 64, within the budget, a multiple of
// 16 (whole register squares), no more than the region has.
size_t capacityOf(const SampleCoding& coding, const PixelRegion& region, const ResultLayout& layout,
                  uint32_t rowsPerStrip, size_t planes) {
  // Rounded up: a 16-row strip read at every third row gives at most (16 + 2) / 3 = 6 region rows.
  // rowsPerStrip must not be 0.
  const uint64_t regionRowsPerStrip =
      (uint64_t(rowsPerStrip) + region.rowIncr - 1) / region.rowIncr;
  const bool fewRowsPerStrip = regionRowsPerStrip < kMaxRows;
  const bool severalStrips = region.rowStart / rowsPerStrip != region.rowStop / rowsPerStrip;
  // A row-major result takes each strip's rows as they come, in runs along
  // its rows: gathering them would only add a copy.
  const bool columnMajor = layout.order == ResultOrder::columnMajor;
  if (!fewRowsPerStrip || !severalStrips || !coding.storeRow || !columnMajor) return 0;
  const uint64_t rowBytes = uint64_t(region.outCols) * planes * layout.elementBytes;
  // Rows of 30000 bytes give 1048576 / 30000 = 34, cut to 32. Rows longer than 65536 bytes give
  // fewer than 16 and so 0, which turns gathering off. The inner max keeps an empty row from
  // dividing by zero.
  size_t capacity =
      std::min<uint64_t>(kMaxRows, kBudget / std::max<uint64_t>(rowBytes, 1)) / 16 * 16;
  // A short region needs no more than its own rows.
  return std::min<size_t>(capacity, region.outRows);
}

}  // namespace

size_t rowAccumulatorBytes(const SampleCoding& coding, const PixelRegion& region,
                           const ResultLayout& layout, uint32_t rowsPerStrip, size_t planes) {
  // Uses the constructor's own rule, so a buffer of this size fits the capacity chosen there; 0
  // means no buffer is needed.
  const size_t capacity = capacityOf(coding, region, layout, rowsPerStrip, planes);
  if (capacity == 0) return 0;
  return bufferBytes(capacity, uint64_t(region.outCols) * planes * layout.elementBytes);
}

RowAccumulator::RowAccumulator(const SampleCoding& coding, const PixelRegion& region,
                               const ResultLayout& layout, uint32_t rowsPerStrip, size_t planes,
                               void* out, uint8_t* buffer)
    : coding_(coding), planes_(planes), cols_(region.outCols), elementBytes_(layout.elementBytes) {
  capacity_ = capacityOf(coding, region, layout, rowsPerStrip, planes);
  // add must not be called on an accumulator left in this state, as it would have no buffer to
  // write to.
  if (capacity_ == 0 || !buffer) return;
  rowElements_ = cols_ * planes_;
  // Rows kept as they lie need whole-byte samples, adjacent, not inverted.
  interleaved_ =
      samplesAreWords(coding.bitsPerSample) && coding.invertMask == 0 && region.colIncr == 1;
  buffer_ = buffer;
  out_ = out;
  outColStride_ = layout.strides.col;
  outPlaneStride_ = layout.strides.plane;
}

void RowAccumulator::add(const SampleBlock& block) {
  for (size_t i = 0; i < block.rows; ++i) {
    // Flushing waits until another row needs the room, so a full buffer can remain after add
    // returns.
    if (held_ == capacity_) flush();
    if (held_ == 0) outFirst_ = block.outFirst + i;
    addRow(block, i);
    ++held_;
  }
}

void RowAccumulator::addRow(const SampleBlock& b, size_t i) {
  uint8_t* row = buffer_ + held_ * rowElements_ * elementBytes_;
  const uint8_t* src = b.src + i * b.srcRowStride;
  if (interleaved_) {
    // One copy takes the whole row, which relies on source samples as wide as the result's
    // elements and pixels of exactly planes_ samples.
    std::memcpy(row, src + b.firstSample * elementBytes_, rowElements_ * elementBytes_);
    return;
  }
  // Sorts the row by plane while converting it: with 100 columns, plane 2 starts at element 200,
  // where placeHeld looks for it.
  for (size_t s = 0; s < planes_; ++s) {
    coding_.storeRow(row, s * cols_, 1, src, b.firstSample + s, b.srcColStride, cols_, coding_);
  }
}

void RowAccumulator::flush() {
  if (!active() || held_ == 0) return;
  const uint8_t* rows = buffer_;
  switch (elementBytes_) {
    case 1:
      placeHeld<uint8_t>(rows, held_, cols_, planes_, interleaved_, rowElements_, out_, outFirst_,
                         outColStride_, outPlaneStride_);
      break;
    case 2:
      placeHeld<uint16_t>(rows, held_, cols_, planes_, interleaved_, rowElements_, out_, outFirst_,
                          outColStride_, outPlaneStride_);
      break;
    case 4:
      placeHeld<uint32_t>(rows, held_, cols_, planes_, interleaved_, rowElements_, out_, outFirst_,
                          outColStride_, outPlaneStride_);
      break;
    default:
      placeHeld<uint64_t>(rows, held_, cols_, planes_, interleaved_, rowElements_, out_, outFirst_,
                          outColStride_, outPlaneStride_);
  }
  // The buffer is reused from its start, and the next row added sets outFirst_ anew.
  held_ = 0;
}
