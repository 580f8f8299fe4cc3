/*
 * Picks out 16-bit integer arrays whose elements are half-float bits, labels them as such, and
 * turns one such bit pattern into the float it stands for.
 */
#include "cli/half_float.h"

#include <cmath>
#include <limits>

namespace cli {

bool holdsHalfFloats(const zuArray* image, bool halfFloats) {
  if (!halfFloats || !image) return false;
  const zuClassID id = zuGetClassID(image);
  return id == zuClassInt16 || id == zuClassUint16;
}

const char* imageClassName(const zuArray* image, bool halfFloats) {
  return holdsHalfFloats(image, halfFloats) ? "float16" : zuClassName(zuGetClassID(image));
}

float halfToFloat(uint16_t bits) {
  const bool negative = (bits & 0x8000u) != 0;
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  float magnitude;
  if (exponent == 0x1f) {
    magnitude =
        mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else if (exponent == 0) {
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);  // subnormal or zero
  } else {
    // Adds the implicit leading 1 back; 25 is the bias 15 plus 10 mantissa bits, so 0x3c00 gives
    // 1024 * 2^-10 = 1.
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace cli
