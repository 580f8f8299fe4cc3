#include "base/request_values.h"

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
