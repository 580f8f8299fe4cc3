// The image result of a read as the outputs show it: the array, its order,
// and how its elements are to be read.
#pragma once

#include "host/zu.h"

namespace cli {

struct ImageResult {
  const zuArray* array = nullptr;
  bool rowMajor = false;    // read with order "C": the host dimensions reversed
  bool halfFloats = false;  // the info said "halfFloats": 16-bit integers hold half floats
};

}  // namespace cli
