// Scalar fields of the struct results: numbers as doubles, flags as 1 × 1
// logicals, texts as char rows. A field that already holds an array of the
// class and element count the value needs is refilled in place, so that a
// description rewritten for one directory after another (a chain) makes
// new arrays only where a value changes its shape.
#pragma once

#include <cstddef>

#include "base/host_interface.h"

// The storage of the field's array when it is of `classId` and holds
// `count` elements (for none, the array itself), else null.
void* reusableField(zuArray* s, size_t element, const char* name, zuClassID classId, size_t count);
void setNumber(zuArray* s, size_t element, const char* name, double v);
void setLogical(zuArray* s, size_t element, const char* name, bool v);
void setText(zuArray* s, size_t element, const char* name, const char* text);
