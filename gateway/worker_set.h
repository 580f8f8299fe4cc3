// The threads of one read beside the calling thread: how many a read uses,
// and what each takes before it starts (a handle on the file, its scratch
// buffers from call memory). Everything is taken and given back on the
// calling thread; the work on the threads makes no host call.
#pragma once

#include <algorithm>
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
  // memory limit allows fewer; count() tells.
  WorkerSet(const ImageInfo& info, size_t n, std::vector<size_t> bufferSizes, uint64_t reserve);
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  size_t count() const { return count_; }
  TIFF* tif(size_t worker) { return handles_[worker].tif; }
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

// The rows of a result column that fill a cache line, which two bands of a
// column-major result should not share; 1 for a row-major result, whose
// bands of rows share at most the line at their edge.
inline size_t lineRowsOf(size_t elementBytes, ResultOrder order) {
  return order == ResultOrder::rowMajor ? 1 : std::max<size_t>(1, 64 / elementBytes);
}

// Cuts `pieces` pieces, in order, into `bands` contiguous bands of nearly
// equal counts: the first piece of band i is starts[i] (starts[bands] ==
// pieces). Where firstRowOf(piece) tells the result row a piece starts at, a
// cut moves, by at most an eighth of a band, to a piece that starts a whole
// cache line of a result column (rows a multiple of lineRows), so that two
// bands do not write the same line. The move stays small: a band larger
// than the others costs more than the lines two bands share (two workers
// for a window of nine tiles, one taking two and the other seven, were no
// faster than one).
template <typename FirstRow>
std::vector<size_t> cutBands(size_t pieces, size_t bands, size_t lineRows, FirstRow firstRowOf) {
  std::vector<size_t> starts(bands + 1, pieces);
  starts[0] = 0;
  for (size_t i = 1; i < bands; ++i) {
    const size_t ideal = pieces * i / bands;
    size_t cut = ideal;
    const size_t reach = pieces / bands / 8;
    for (size_t d = 0; d <= reach && lineRows > 1; ++d) {
      if (ideal + d < pieces && firstRowOf(ideal + d) % lineRows == 0) {
        cut = ideal + d;
        break;
      }
      if (d <= ideal && firstRowOf(ideal - d) % lineRows == 0) {
        cut = ideal - d;
        break;
      }
    }
    starts[i] = std::max(cut, starts[i - 1]);
  }
  return starts;
}

// Which band each worker takes, given the bands' starts: the larger bands
// to the workers that start first. The calling thread starts the others
// one after another, about 30 us apart, before it takes its own band last;
// with bands of one and two tiles (24 tiles on 15 workers) a late worker
// with two tiles ended a fifth of the read after the others.
inline std::vector<size_t> bandsByStart(const std::vector<size_t>& starts) {
  const size_t n = starts.size() - 1;
  std::vector<size_t> bySize(n);
  for (size_t i = 0; i < n; ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(), [&](size_t a, size_t b) {
    return starts[a + 1] - starts[a] > starts[b + 1] - starts[b];
  });
  std::vector<size_t> bands(n);
  for (size_t rank = 0; rank < n; ++rank) bands[(rank + 1) % n] = bySize[rank];
  return bands;
}

// The frame of every read on several threads: up to `wanted` workers with
// the scratch buffers given, then the result from create() where it fits
// the call's memory beside them, then the pieces cut into one band per
// worker and walk(workers, worker, firstPiece, endPiece, resultElements)
// run for each at once. Null, with nothing left behind, when fewer than two
// workers can be had or any walk or handle failed: the read on one thread
// then runs instead.
template <typename FirstRow, typename Create, typename Walk>
zuArray* readOnWorkers(const ImageInfo& info, size_t wanted, std::vector<size_t> scratch,
                       uint64_t resultBytes, size_t pieces, size_t lineRows, FirstRow firstRowOf,
                       Create create, Walk walk) {
  if (wanted < 2) return nullptr;
  WorkerSet workers(info, wanted, std::move(scratch), resultBytes);
  if (workers.count() < 2 || !callCanTake(resultBytes)) return nullptr;
  zuArray* result = create();
  void* out = zuGetData(result);
  const std::vector<size_t> starts = cutBands(pieces, workers.count(), lineRows, firstRowOf);
  const std::vector<size_t> bands = bandsByStart(starts);
  const bool ok = workers.run([&](size_t w) {
    const size_t band = bands[w];
    return walk(workers, w, starts[band], starts[band + 1], out);
  });
  if (!ok) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}
