// IEEE 754 half floats (binary16), which the module hands over as the bits
// of 16-bit integers when the info result says "halfFloats".
#pragma once

#include <cstdint>

#include "host/zu.h"

namespace cli {

// Whether the image's elements are half floats: a 16-bit integer result of a
// read whose info said "halfFloats".
bool holdsHalfFloats(const zuArray* image, bool halfFloats);

// The class name an image is shown under: "float16" where it holds half
// floats, else the host's name of its class.
const char* imageClassName(const zuArray* image, bool halfFloats);

// The value of the half float with these bits: subnormals, infinities and
// NaN included.
float halfToFloat(uint16_t bits);

}  // namespace cli
