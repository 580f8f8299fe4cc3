// Counts the module's scratch memory. The bench binary defines the module's
// scratch allocator itself (the module's own definition is weak), so every
// scratch buffer of a read passes through here.
#pragma once

#include <cstddef>

struct ScratchTally {
  size_t inUse = 0;
  size_t peak = 0;
  size_t allocations = 0;
};

// Zeroes the peak and the count; what is in use stays.
void resetScratchTally();
ScratchTally scratchTally();
