// Region rows gathered from several strips before they are placed. A strip
// that holds only a few region rows (a 512-row window read through 16-row
// strips, every 4th row) would give each result column a short run per
// strip; gathered into blocks of up to 64 rows, every column gets runs that
// fill whole cache lines, which the block transpose streams out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "region/pixel_region.h"
#include "region/result_layout.h"
#include "region/sample_block.h"

// The bytes of the rows an accumulator holds for this read, or 0 where
// gathering does not pay: strips that already hold 64 region rows, a region
// inside one strip, depths the row kernels do not place, rows too wide, or a
// row-major result.
size_t rowAccumulatorBytes(const SampleCoding& coding, const PixelRegion& region,
                           const ResultLayout& layout, uint32_t rowsPerStrip, size_t planes);

class RowAccumulator {
 public:
  // Gathers into buffer (rowAccumulatorBytes long) rows for the result's
  // elements at out; inactive (every call a no-op, active() false) when
  // buffer is null.
  RowAccumulator(const SampleCoding& coding, const PixelRegion& region, const ResultLayout& layout,
                 uint32_t rowsPerStrip, size_t planes, void* out, uint8_t* buffer);
  RowAccumulator(const RowAccumulator&) = delete;
  RowAccumulator& operator=(const RowAccumulator&) = delete;

  bool active() const { return buffer_ != nullptr; }
  // Takes the block's rows (consecutive result rows, following those taken
  // before unless flush() came in between); places them once 64 are held.
  void add(const SampleBlock& block);
  // Places the rows held.
  void flush();

 private:
  void addRow(const SampleBlock& block, size_t i);

  const SampleCoding& coding_;
  size_t planes_;
  size_t cols_;
  size_t elementBytes_;
  bool interleaved_ = false;  // rows kept as they lie: adjacent pixels, nothing to invert
  size_t capacity_ = 0;       // rows
  size_t rowElements_ = 0;
  size_t held_ = 0;
  size_t outFirst_ = 0;
  size_t outColStride_ = 0;
  size_t outPlaneStride_ = 0;
  void* out_ = nullptr;
  uint8_t* buffer_ = nullptr;
};
