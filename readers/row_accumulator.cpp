/*
 * Collects region rows from successive strips in a buffer and transposes them into a column-major
 * result in batches. The constructor decides whether this pays, and the buffer's presence is what
 * marks the object active. Rows pass from add through addRow into the buffer; flush writes them
 * out with placeHeld, either when the buffer is full or when the caller asks. Nothing is placed on
 * destruction, so the caller must flush after its last add.
 */
#include "readers/row_accumulator.h"

#include <algorithm>
#include <cstring>

#include "region/block_transpose.h"

namespace {

constexpr size_t kMaxRows = 64;
constexpr size_t kBudget = size_t(1) << 20;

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

RowAccumulator::RowAccumulator(const ImageInfo& info, const PixelRegion& region,
                               uint32_t rowsPerStrip, size_t planes, zuArray* result)
    : info_(info), planes_(planes), cols_(region.outCols), elementBytes_(zuGetElementSize(result)) {
  // Rounded up to the most region rows one strip can hold: 16-row strips read every 5th row can
  // hold 4, such as rows 0, 5, 10 and 15.
  const uint64_t regionRowsPerStrip =
      (uint64_t(rowsPerStrip) + region.rowIncr - 1) / region.rowIncr;
  const bool fewRowsPerStrip = regionRowsPerStrip < kMaxRows;
  const bool severalStrips = region.rowStart / rowsPerStrip != region.rowStop / rowsPerStrip;
  // A row-major result takes each strip's rows as they come, in runs along
  // its rows: gathering them would only add a copy.
  const bool columnMajor = region.order == ResultOrder::columnMajor;
  if (!fewRowsPerStrip || !severalStrips || !info.storeRow || !columnMajor) return;
  rowElements_ = cols_ * planes_;
  const uint64_t rowBytes = uint64_t(rowElements_) * elementBytes_;
  // Rounded down to a multiple of 16: rows of 20000 bytes allow 52 within the budget, so 48 are
  // kept. Rows above 65536 bytes give 0, which leaves the object inactive.
  capacity_ = std::min<uint64_t>(kMaxRows, kBudget / std::max<uint64_t>(rowBytes, 1)) / 16 * 16;
  if (capacity_ == 0) return;
  // A short region needs no more than its own rows.
  capacity_ = std::min<size_t>(capacity_, region.outRows);
  // Rows kept as they lie need whole-byte samples, adjacent, not inverted.
  interleaved_ =
      samplesAreWords(info.bitsPerSample) && info.minIsWhiteMask == 0 && region.colIncr == 1;
  // Without the memory the strips' rows are placed strip by strip.
  buffer_.emplace(bufferBytes(capacity_, rowBytes));
  if (!buffer_->ok()) {
    buffer_.reset();
    return;
  }
  out_ = zuGetData(result);
  // In a column-major result the next column starts outRows elements on, and the next plane a
  // whole outRows × outCols further.
  outColStride_ = region.outRows;
  outPlaneStride_ = size_t(region.outRows) * region.outCols;
}

void RowAccumulator::add(const SampleBlock& block) {
  for (size_t i = 0; i < block.rows; ++i) {
    if (held_ == capacity_) flush();
    // Only the batch's first row records its place in the result; the others are taken to follow
    // it directly, which is why added rows must be consecutive.
    if (held_ == 0) outFirst_ = block.outFirst + i;
    addRow(block, i);
    ++held_;
  }
}

void RowAccumulator::addRow(const SampleBlock& b, size_t i) {
  uint8_t* row = buffer_->data() + held_ * rowElements_ * elementBytes_;
  const uint8_t* src = b.src + i * b.srcRowStride;
  if (interleaved_) {
    std::memcpy(row, src + b.firstSample * elementBytes_, rowElements_ * elementBytes_);
    return;
  }
  for (size_t s = 0; s < planes_; ++s) {
    // Writes plane s as one run with stride 1, the layout placeHeld expects: with 100 columns,
    // plane 2 starts at element 200 of the row.
    info_.storeRow(row, s * cols_, 1, src, b.firstSample + s, b.srcColStride, cols_, info_);
  }
}

void RowAccumulator::flush() {
  // Returning early here lets the strip readers flush without asking whether gathering was active.
  if (!active() || held_ == 0) return;
  const uint8_t* rows = buffer_->data();
  // Only the element size matters, since the transpose moves values without computing on them.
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
  // An empty buffer makes the next add record a new starting place.
  held_ = 0;
}
