// The rows, columns and sample planes of an image result. A column-major
// result has the host's dimensions [rows, cols, planes]; a row-major one
// ("--order C") has them reversed, [planes, cols, rows], which the host
// shortens to [planes, cols] for a single row.
#pragma once

#include <cstddef>

#include "host/zu.h"

namespace cli {

struct ImageShape {
  size_t rows = 0;
  size_t cols = 0;
  size_t planes = 0;
  bool rowMajor = false;

  // The element of (row, col, plane) in the result's storage.
  size_t at(size_t r, size_t c, size_t p) const {
    return rowMajor ? (r * cols + c) * planes + p : (p * cols + c) * rows + r;
  }
};

ImageShape imageShapeOf(const zuArray* image, bool rowMajor);

}  // namespace cli
