// Conversions of the request's numbers. A plain cast of NaN, an infinity or a
// value out of range is undefined, so every range is checked first.
#pragma once

#include <cstdint>

#include "base/host_interface.h"

// Truncated toward zero; NaN, infinities and values outside int64 give 0.
int64_t truncateToInt64(double v);
// The low 32 bits of truncateToInt64: 7.9 gives 7, -1 gives 4294967295.
uint32_t lowUint32Of(double v);
// Truncated toward zero; NaN, infinities and values outside int32 give INT32_MIN.
int32_t truncateToInt32(double v);

// A request value the module can read as a number: a non-empty numeric or
// logical array (its first element is used).
bool isScalarValue(const zuArray* a);
