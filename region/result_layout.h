// Where each element of a result lies: its dimensions, the distances between
// neighbouring rows, columns and planes, and the size of one element, made
// once per read and taken by every kernel. Column-major is the host's own
// order: rows fastest, then columns, then sample planes. Row-major serves
// hosts whose arrays are row-major: the samples of a pixel adjacent, then the
// pixels of a row, then the rows; the same memory as a column-major array of
// dimensions [planes, columns, rows], which is how the result is created.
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

struct ResultLayout {
  ResultOrder order;
  size_t rows;
  size_t cols;
  size_t planes;
  size_t elementBytes;
  ResultStrides strides;
  // The dimensions the result is created with: [rows, cols, planes]
  // column-major; [planes, cols, rows] row-major, a single plane included.
  // The host drops trailing singleton dimensions, so the planes must come
  // first for the shape to say which is which: two dimensions mean a single
  // row.
  size_t dims[3];
};

inline ResultLayout resultLayoutOf(size_t rows, size_t cols, size_t planes, size_t elementBytes,
                                   ResultOrder order) {
  ResultLayout l{
      order, rows, cols, planes, elementBytes, {1, rows, rows * cols}, {rows, cols, planes}};
  if (order == ResultOrder::rowMajor) {
    l.strides = ResultStrides{cols * planes, planes, 1};
    l.dims[0] = planes;
    l.dims[2] = rows;
  }
  return l;
}

inline size_t elementIndexOf(const ResultStrides& s, size_t row, size_t col, size_t plane) {
  return row * s.row + col * s.col + plane * s.plane;
}

inline uint64_t resultBytesOf(const ResultLayout& l) {
  return uint64_t(l.rows) * l.cols * l.planes * l.elementBytes;
}

// The rows of a result column that fill a cache line, which two workers
// should not share; 1 for a row-major result, whose workers' rows share at
// most the line at their edge.
inline size_t lineRowsOf(const ResultLayout& l) {
  if (l.order == ResultOrder::rowMajor || l.elementBytes == 0) return 1;
  return l.elementBytes >= 64 ? 1 : 64 / l.elementBytes;
}
