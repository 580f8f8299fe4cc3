// A 1 × n struct array made of n 1 × 1 structs, for results whose length is
// known only once they are all built.
#pragma once

#include <vector>

#include "base/host_interface.h"

// The fields of elements[k] become those of element k of the row (all
// elements have the fields of elements[0]); the 1 × 1 structs are destroyed.
// elements is not empty.
zuArray* structRowOf(const std::vector<zuArray*>& elements);
