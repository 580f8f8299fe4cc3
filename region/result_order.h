// The order of a result's elements. Column-major is the host's own: rows
// fastest, then columns, then sample planes. Row-major serves hosts whose
// arrays are row-major: the samples of a pixel adjacent, then the pixels of a
// row, then the rows; the same memory as a column-major array of dimensions
// [planes, columns, rows], which is how the result is created.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ResultOrder : uint8_t { columnMajor, rowMajor };

// Distances between the result's elements of neighbouring rows, columns and
// planes.
struct ResultStrides {
  size_t row;
  size_t col;
  size_t plane;
};

inline ResultStrides resultStridesOf(size_t rows, size_t cols, size_t planes, ResultOrder order) {
  if (order == ResultOrder::rowMajor) return ResultStrides{cols * planes, planes, 1};
  return ResultStrides{1, rows, rows * cols};
}

inline size_t elementIndexOf(const ResultStrides& s, size_t row, size_t col, size_t plane) {
  return row * s.row + col * s.col + plane * s.plane;
}

// The dimensions the result is created with: [rows, cols, planes]
// column-major; [planes, cols, rows] row-major, a single plane included. The
// host drops trailing singleton dimensions, so the planes must come first for
// the shape to say which is which: two dimensions mean a single row.
struct ResultDims {
  size_t dims[3];
};

inline ResultDims resultDimsOf(size_t rows, size_t cols, size_t planes, ResultOrder order) {
  if (order == ResultOrder::columnMajor) return ResultDims{{rows, cols, planes}};
  return ResultDims{{planes, cols, rows}};
}
