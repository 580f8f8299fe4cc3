#include "base/request_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

int64_t truncateToInt64(double v) {
  // -2^63 is exact in a double; 2^63 is the first value out of range.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(v);
}

uint32_t lowUint32Of(double v) {
  return static_cast<uint32_t>(static_cast<uint64_t>(truncateToInt64(v)));
}

int32_t truncateToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool isScalarValue(const zuArray* a) {
  return a && (zuIsNumeric(a) || zuGetClassID(a) == zuClassLogical) && !zuIsEmpty(a);
}

std::string numberText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  // Whole numbers as digits, as rows and columns are written; others (and
  // whole numbers past 64 bits) in the shortest form that reads back.
  if (v == std::trunc(v) && truncateToInt64(v) == v) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}
