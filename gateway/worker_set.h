// The threads of one read beside the calling thread: how many a read uses,
// and what each takes before it starts (a handle on the file, its scratch
// buffers from call memory). Everything is taken and given back on the
// calling thread; the work on the threads makes no host call.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "base/scratch_buffer.h"
#include "base/worker_threads.h"
#include "describe/image_info.h"
#include "gateway/worker_handles.h"
#include "region/result_order.h"

// Whether the strips or tiles of this compression decode independently of
// each other, so that handles on several threads decode the same bytes as
// one handle does in turn.
bool decodesIndependently(uint16_t compression);

// How many threads a read of `pieces` strips or tiles holding `decodedBytes`
// in all should use for a request of `requested` threads (0: every online
// CPU): never more than the pieces, none for data too small to gain, one
// for compressions whose pieces depend on each other.
extern "C" {
// The decoded bytes that make a thread's share worth starting it, for
// compressed and uncompressed data. Defined weak, so that a test can have
// small reads use every thread it asks for.
uint64_t ovlenBytesPerThread(int compressed);
}

size_t workerCount(const ImageInfo& info, uint32_t requested, size_t pieces, uint64_t decodedBytes);

// The bytes of a result of rows × cols × planes elements of the class.
inline uint64_t resultBytesOf(uint64_t rows, uint64_t cols, uint64_t planes, zuClassID classId) {
  return rows * cols * planes * zuElementSizeOfClass(classId);
}

// Whether the call may still take `bytes` (a result still to be created, say)
// with a margin for its records, without passing its memory limit.
bool callCanTake(uint64_t bytes);

class WorkerSet {
 public:
  // Up to n workers, each with zero-filled scratch buffers of the given
  // sizes, leaving room for `reserve` bytes more (the result, created next),
  // and a handle on the file it opens itself when it runs. Fewer when the
  // memory limit allows fewer, none when the file cannot be mapped for the
  // handles; count() tells.
  WorkerSet(const ImageInfo& info, size_t n, std::vector<size_t> bufferSizes, uint64_t reserve);
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  size_t count() const { return count_; }
  TIFF* tif(size_t worker) { return handles_[worker].tif; }
  // See WorkerHandles::releaseStriles.
  void releaseStriles(size_t worker, uint64_t first, uint64_t end) {
    handles_.releaseStriles(worker, first, end);
  }
  uint8_t* buffer(size_t worker, size_t k = 0) { return buffers_[worker * perWorker_ + k]->data(); }

  // Runs work(i) for every worker at once, each on the handle it opens;
  // true when every handle opened, every piece returned true and libtiff
  // reported no error on any handle.
  template <typename Work>
  bool run(Work work) {
    std::vector<char> ok(count_, 0);
    runOnThreads(count_, [&](size_t i) {
      ok[i] = handles_.open(i) && work(i) ? 1 : 0;
      handles_.close(i);
    });
    for (size_t i = 0; i < count_; ++i) {
      if (!ok[i] || handles_[i].failed) return false;
    }
    return true;
  }

 private:
  WorkerHandles handles_;
  size_t perWorker_;
  std::vector<std::unique_ptr<ScratchBuffer>> buffers_;
  size_t count_ = 0;
};

// The rows of a result column that fill a cache line, which two chunks of a
// column-major result should not share; 1 for a row-major result, whose
// chunks of rows share at most the line at their edge.
inline size_t lineRowsOf(size_t elementBytes, ResultOrder order) {
  return order == ResultOrder::rowMajor ? 1 : std::max<size_t>(1, 64 / elementBytes);
}

// Hands out a read's pieces, in order, in chunks: each worker takes the next
// chunk when it has placed its last, so that a worker started later or on a
// slower core takes fewer (fixed bands of 34 LZW strips each took 36 to 55
// ms on 15 threads of this machine, the slowest setting the read's time).
// A chunk is a share of what is left, (left / 2 workers), at least one
// piece: large at first, single pieces at the end. Where firstRowOf(piece)
// tells the result row a piece starts at, a chunk's end moves forward, by at
// most an eighth of the chunk, to a piece that starts a whole cache line of
// a result column (rows a multiple of lineRows), so that two workers do not
// write the same line.
template <typename FirstRow>
class PieceQueue {
 public:
  PieceQueue(size_t pieces, size_t workers, size_t lineRows, FirstRow firstRowOf)
      : pieces_(pieces),
        workers_(std::max<size_t>(1, workers)),
        lineRows_(lineRows),
        firstRowOf_(firstRowOf) {}

  // The next chunk [first, end); false when none is left.
  bool next(size_t& first, size_t& end) {
    size_t from = next_.load(std::memory_order_relaxed);
    do {
      if (from >= pieces_) return false;
      end = chunkEnd(from);
    } while (!next_.compare_exchange_weak(from, end, std::memory_order_relaxed));
    first = from;
    return true;
  }

  // Hands out nothing more: a failed chunk sends the whole read to one
  // thread, so the others' work is lost anyway.
  void stop() { next_.store(pieces_, std::memory_order_relaxed); }

  // Where the chunk that starts at `from` ends.
  size_t chunkEnd(size_t from) const {
    const size_t size = std::max<size_t>(1, (pieces_ - from) / (2 * workers_));
    const size_t end = from + size;
    if (lineRows_ <= 1) return end;
    for (size_t d = 0; d <= size / 8 && end + d < pieces_; ++d) {
      if (firstRowOf_(end + d) % lineRows_ == 0) return end + d;
    }
    return end;
  }

 private:
  size_t pieces_;
  size_t workers_;
  size_t lineRows_;
  FirstRow firstRowOf_;
  std::atomic<size_t> next_{0};
};

// After a worker placed pieces [first, end): releases the runs of
// consecutive striles among them, strileOf(piece) telling each one's.
template <typename StrileOf>
void releaseStrileRuns(WorkerSet& workers, size_t w, size_t first, size_t end, StrileOf strileOf) {
  if (first >= end) return;
  uint64_t runStart = strileOf(first);
  uint64_t runEnd = runStart + 1;
  for (size_t p = first + 1; p < end; ++p) {
    const uint64_t s = strileOf(p);
    if (s != runEnd) {
      workers.releaseStriles(w, runStart, runEnd);
      runStart = s;
    }
    runEnd = s + 1;
  }
  workers.releaseStriles(w, runStart, runEnd);
}

// The frame of every read on several threads: up to `wanted` workers with
// the scratch buffers given, then the result from create() where it fits
// the call's memory beside them, then every worker at once running
// walk(workers, worker, firstPiece, endPiece, resultElements) on the chunks
// of pieces it takes from one queue, in order, until none is left (a walk
// may be called several times on one worker). Null, with nothing left
// behind, when fewer than two workers can be had or any walk or handle
// failed: the read on one thread then runs instead.
template <typename FirstRow, typename Create, typename Walk>
zuArray* readOnWorkers(const ImageInfo& info, size_t wanted, std::vector<size_t> scratch,
                       uint64_t resultBytes, size_t pieces, size_t lineRows, FirstRow firstRowOf,
                       Create create, Walk walk) {
  if (wanted < 2) return nullptr;
  WorkerSet workers(info, wanted, std::move(scratch), resultBytes);
  if (workers.count() < 2 || !callCanTake(resultBytes)) return nullptr;
  zuArray* result = create();
  void* out = zuGetData(result);
  PieceQueue<FirstRow> queue(pieces, workers.count(), lineRows, firstRowOf);
  const bool ok = workers.run([&](size_t w) {
    size_t first = 0;
    size_t end = 0;
    while (queue.next(first, end)) {
      if (!walk(workers, w, first, end, out)) {
        queue.stop();
        return false;
      }
    }
    return true;
  });
  if (!ok) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}
