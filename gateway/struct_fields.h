// Scalar fields of the struct results: numbers as doubles, flags as 1 × 1
// logicals.
#pragma once

#include <cstddef>

#include "base/host_interface.h"

void setNumber(zuArray* s, size_t element, const char* name, double v);
void setLogical(zuArray* s, size_t element, const char* name, bool v);
void setText(zuArray* s, size_t element, const char* name, const char* text);
