// The limit loops' output arrays: allocated anew for every read, from the
// same allocator the host uses, so a limit pays the page faults (or reuses
// the freed memory) exactly as a read into a new host array does.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PageKind {
  kSmall,  // ordinary 4 KB pages: transparent huge pages refused for the block
  kHuge,   // as the host allocates: huge pages asked for from 4 MiB on
};

struct FreshArray {
  uint8_t* data = nullptr;
  size_t bytes = 0;
};

// Never returns null data for bytes > 0; exits the process when the memory
// cannot be had.
FreshArray allocateFresh(size_t bytes, PageKind kind);
void releaseFresh(FreshArray& a);
