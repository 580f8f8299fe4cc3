// The descriptions of a chain of directories gathered field by field, so
// that a chain of n directories costs one host array per field instead of
// one per field and directory: a host array is a record of a few hundred
// bytes, and a description has some fifty of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/host_interface.h"
#include "gateway/chunked_bytes.h"

// One field of the description, every directory's value in order. A scalar
// field (a number or a logical) holds one element per directory; a ragged
// one (a text, a row of numbers, a colormap) holds each directory's elements
// after those of the one before it, with `starts` saying where each begins;
// a struct field (the region) holds a column for each of its elements'
// fields.
struct ChainColumn {
  std::string name;
  zuClassID classId = zuClassDouble;
  bool ragged = false;
  ChunkedBytes bytes;
  ChunkedBytes starts;              // ragged only: n + 1 element offsets, as doubles
  double end = 0;                   // ragged only: the last of them
  size_t structElements = 0;        // struct fields only
  std::vector<ChainColumn> fields;  // struct fields only: element-major
};

struct ChainColumns {
  std::vector<ChainColumn> columns;
  size_t directories = 0;
};

// Adds the 1 × 1 description of the next directory; the first one added
// fixes the fields, their classes and which are ragged.
void appendDescription(ChainColumns& chain, const zuArray* description);

// The gathered columns as host arrays, the memory of each column released
// as its array is made: slot 0's 1 × 1 struct of the description's fields,
// each scalar one a 1 × n row of its class, each ragged one a 1 × m row of
// every directory's elements, the region a 1 × 2 struct of 1 × n rows; and
// slot 1's 1 × 1 struct of the ragged fields, each a 1 × (n + 1) double row
// of where each directory's elements begin (zero-based; the last is m).
zuArray* columnsResult(ChainColumns& chain);
zuArray* startsResult(const ChainColumns& chain);
