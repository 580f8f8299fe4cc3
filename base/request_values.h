// Conversions of the request's numbers. A plain cast of NaN, an infinity or a
// value out of range is undefined, so every range is checked first.
#pragma once

#include <cstdint>
#include <string>

#include "base/host_interface.h"

// Truncated toward zero; NaN, infinities and values outside int64 give 0.
int64_t truncateToInt64(double v);
// The low 32 bits of truncateToInt64: 7.9 gives 7, -1 gives 4294967295.
uint32_t lowUint32Of(double v);
// Truncated toward zero; NaN, infinities and values outside int32 give INT32_MIN.
int32_t truncateToInt32(double v);

// A request's number as the caller wrote it, for an error's text: a whole
// number as its digits ("-5", "10000000000"), another one in the shortest
// text that reads back as the same double ("0.1", "-2.5", "1e+300"), "inf",
// "-inf" or "nan".
std::string numberText(double v);

// A request value the module can read as a number: a non-empty numeric or
// logical array (its first element is used).
bool isScalarValue(const zuArray* a);
