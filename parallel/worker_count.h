// How many workers a read uses: never more than its pieces, none for data too
// small to gain, one for compressions whose pieces depend on each other.
#pragma once

#include <cstddef>
#include <cstdint>

// The most threads one read starts beside the CPUs it may run on; a request
// for more means as many as this.
constexpr uint32_t kMaxThreads = 256;

// Whether the strips or tiles of this compression decode independently of
// each other, so that handles on several threads decode the same bytes as
// one handle does in turn.
bool decodesIndependently(uint16_t compression);

extern "C" {
// The decoded bytes that make a thread's share worth starting it, for
// compressed and uncompressed data. Defined weak, so that a test can have
// small reads use every thread it asks for.
uint64_t ovlenBytesPerThread(int compressed);
}

// The workers of a read of `pieces` strips or tiles holding `decodedBytes`
// in all, for a request of `requested` threads (0: every online CPU).
size_t workerCount(uint16_t compression, uint32_t requested, size_t pieces, uint64_t decodedBytes);

// Whether the call may still take `bytes` (a result still to be created, say)
// with a margin for its records, without passing its memory limit.
bool callCanTake(uint64_t bytes);

// The pieces a read decodes, and their decoded bytes in all.
struct ReadLoad {
  size_t pieces;
  uint64_t decodedBytes;
};

inline size_t workerCount(uint16_t compression, uint32_t requested, const ReadLoad& load) {
  return workerCount(compression, requested, load.pieces, load.decodedBytes);
}
