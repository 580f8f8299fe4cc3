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
// Whether a request's threads are given as asked, up to its pieces, whatever
// its work and the CPUs (nonzero), rather than as the cost model finds
// useful. Defined weak, returning 0, so that the tests' small reads run on
// the threads they ask for.
int ovlenThreadsAsAsked(void);
}

// The time one strip or tile takes to decode, per decoded byte, and what a
// worker costs before it decodes: the cost model of workerCount. A pool
// thread wakes in 5-10 us and opens its handle in 18-27 us, but within a
// call the first piece on every core starts about 40 us later than on one
// thread (the pool woken, the workers' buffers taken) and the workers' first
// pieces 100-150 us after that: float32 tiles of a 512 window, 0.1 ms of
// copying, read no faster on two threads than on one (caches cold, 0.37
// against 0.35 ms), a band of 0.4 ms 10 % faster.
double decodeNanosPerByte(uint16_t compression);
constexpr double kWorkerStartNanos = 80e3;

// The workers of a read of `pieces` strips or tiles holding `decodedBytes`
// in all, for a request of `requested` threads (0: as many as help): no more
// than the pool can run at once, than there are pieces, or than give each
// worker its start-up's worth of decoding.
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
