// The copy limit of an uncompressed image: its strips' or tiles' bytes read
// with pread, on every core, straight into a fresh array of their total
// size, as fast as the bytes can come from the page cache into new memory.
// A whole uncompressed read cannot beat it; it has no decoding and no
// placement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/fresh_array.h"

// Where each strip or tile lies in the file, in file order of the directory.
struct BlockExtents {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> bytes;
  uint64_t total = 0;
};

// The first directory's strips or tiles; exits on failure.
BlockExtents blockExtentsOf(const std::string& path);

// Opens the file, reads every block on `threads` threads (each a contiguous
// run of blocks, end to end in the array) and closes it. The caller
// releases the array.
FreshArray preadBlocks(const std::string& path, const BlockExtents& blocks, unsigned threads,
                       PageKind kind);
