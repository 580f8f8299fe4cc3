// The block transposes put every sample where the plain definition says,
// whatever the block's size against the register squares, the strides and
// the alignment of source and destination, and write nothing else.
#include "region/block_transpose.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct BlockShape {
  size_t rows;
  size_t cols;
  size_t rowPad;     // extra source elements at the end of each row
  size_t srcOffset;  // elements before the first sample, to misalign it
  size_t dstOffset;  // elements before the first result column
  size_t colPad;     // extra destination elements between columns
};

// Squares are 16, 8, 4 and 2 elements wide; runs gather 256 rows.
const BlockShape kShapes[] = {
    {0, 0, 0, 0, 0, 0},    {1, 1, 0, 0, 0, 0},    {15, 17, 0, 0, 0, 0},   {16, 16, 0, 0, 0, 0},
    {64, 64, 0, 0, 0, 0},  {64, 48, 64, 0, 0, 0}, {37, 53, 3, 1, 1, 3},   {300, 33, 5, 3, 0, 1},
    {256, 16, 0, 0, 0, 0}, {17, 300, 0, 7, 5, 0}, {513, 20, 0, 0, 0, 64}, {2, 40, 1, 0, 0, 0},
};

constexpr uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;

template <typename T>
std::vector<T> randomSamples(size_t n, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(random());
  return v;
}

std::string describe(const BlockShape& s, size_t spp) {
  return std::to_string(s.rows) + " x " + std::to_string(s.cols) + " x " + std::to_string(spp) +
         ", row pad " + std::to_string(s.rowPad) + ", offsets " + std::to_string(s.srcOffset) +
         "/" + std::to_string(s.dstOffset) + ", column pad " + std::to_string(s.colPad);
}

// How the source is walked: top-down or bottom-up (a negative row stride),
// and how many of each pixel's samples are kept.
struct Walk {
  bool bottomUp = false;
  size_t keep = 0;  // 0: all
};

// Places the block with both functions where they apply and checks every
// destination element against the definition.
template <typename T, typename Op>
void checkBlock(const BlockShape& s, size_t spp, size_t colIncr, Op op, Walk walk = Walk()) {
  const size_t keep = walk.keep ? walk.keep : spp;
  SCOPED_TRACE(describe(s, spp) + ", column step " + std::to_string(colIncr) + ", " +
               std::to_string(sizeof(T)) + "-byte samples" + (walk.bottomUp ? ", bottom-up" : "") +
               ", keeping " + std::to_string(keep));
  const size_t rowStride = s.cols * spp * colIncr + s.rowPad;
  const std::vector<T> src = randomSamples<T>(s.srcOffset + s.rows * rowStride + 1, s.rows);
  const size_t colStride = s.rows + s.colPad;
  const size_t planeStride = s.cols * colStride + 3;
  const size_t dstSize = s.dstOffset + spp * planeStride + 8;
  auto sourceRow = [&](size_t r) { return walk.bottomUp ? s.rows - 1 - r : r; };
  auto expected = [&](size_t r, size_t c, size_t k) {
    return op(src[s.srcOffset + sourceRow(r) * rowStride + c * spp * colIncr + k]);
  };
  // The first row placed, and the step to the next.
  const T* first = src.data() + s.srcOffset + (s.rows ? sourceRow(0) : 0) * rowStride;
  const ptrdiff_t step = walk.bottomUp ? -ptrdiff_t(rowStride) : ptrdiff_t(rowStride);
  auto check = [&](const std::vector<T>& dst) {
    std::vector<bool> written(dst.size());
    for (size_t k = 0; k < keep; ++k) {
      for (size_t c = 0; c < s.cols; ++c) {
        for (size_t r = 0; r < s.rows; ++r) {
          const size_t at = s.dstOffset + k * planeStride + c * colStride + r;
          written[at] = true;
          ASSERT_EQ(dst[at], expected(r, c, k))
              << "row " << r << ", column " << c << ", sample " << k;
        }
      }
    }
    for (size_t i = 0; i < dst.size(); ++i) {
      if (!written[i]) {
        ASSERT_EQ(dst[i], static_cast<T>(kUntouched)) << "stray write at " << i;
      }
    }
  };
  std::vector<T> bySample(dstSize, static_cast<T>(kUntouched));
  for (size_t k = 0; k < keep; ++k) {
    transposeToColumns(first + k, step, spp * colIncr, s.rows, s.cols,
                       bySample.data() + s.dstOffset + k * planeStride, colStride, op);
  }
  check(bySample);
  if (colIncr == 1) {
    std::vector<T> byPixel(dstSize, static_cast<T>(kUntouched));
    transposePixelsToColumns(first, step, spp, keep, s.rows, s.cols, byPixel.data() + s.dstOffset,
                             colStride, planeStride, op);
    check(byPixel);
  }
}

TEST(BlockTranspose, PlacesEverySampleOfEveryShapeOnce) {
  for (const BlockShape& shape : kShapes) {
    for (size_t spp : {1, 2, 3, 4, 5}) {
      for (size_t colIncr : {1, 3}) {
        checkBlock<uint8_t>(shape, spp, colIncr, KeepSample());
        checkBlock<uint16_t>(shape, spp, colIncr, KeepSample());
        checkBlock<uint32_t>(shape, spp, colIncr, KeepSample());
        checkBlock<uint64_t>(shape, spp, colIncr, KeepSample());
      }
    }
  }
}

// Colour-converted rasters arrive bottom-up as four bytes a pixel, of which
// the image keeps the first one to four.
TEST(BlockTranspose, WalksBottomUpAndKeepsTheFirstSamples) {
  for (const BlockShape& shape : kShapes) {
    for (size_t keep : {1, 2, 3, 4}) {
      for (size_t colIncr : {1, 2}) {
        checkBlock<uint8_t>(shape, 4, colIncr, KeepSample(), Walk{true, keep});
      }
    }
    checkBlock<uint16_t>(shape, 3, 1, KeepSample(), Walk{true, 2});
  }
}

TEST(BlockTranspose, InvertsMinIsWhiteBytesOnEveryPath) {
  for (const BlockShape& shape : kShapes) {
    for (size_t spp : {1, 3, 4}) {
      for (uint8_t maximum : {uint8_t(255), uint8_t(15), uint8_t(1)}) {
        checkBlock<uint8_t>(shape, spp, 1, InvertSample{maximum});
      }
    }
  }
}

}  // namespace
