// The workers of one read beside the calling thread, and what each takes
// before it starts: a handle on the file, which it opens itself when it
// runs, and its scratch buffers from call memory. Everything is taken and
// given back on the calling thread; the work on the threads makes no host
// call.
#pragma once

#include <memory>
#include <vector>

#include "base/call_trace.h"
#include "base/scratch_buffer.h"
#include "base/worker_threads.h"
#include "parallel/worker_handles.h"

class WorkerSet {
 public:
  // Up to n workers, each with scratch buffers of the given sizes, not
  // cleared (a worker writes every byte it reads, and clearing megabytes per
  // worker delayed every worker's start), leaving room for `reserve` bytes more (the result,
  // created next). Fewer when the memory limit allows fewer, none when the opener has no handles to
  // give; count() tells.
  WorkerSet(const HandleOpener& opener, size_t n, const std::vector<size_t>& bufferSizes,
            uint64_t reserve);
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  size_t count() const { return count_; }
  TIFF* tif(size_t worker) const { return handles_->tif(worker); }
  uint8_t* buffer(size_t worker, size_t k = 0) const {
    return buffers_[worker * perWorker_ + k]->data();
  }

  // Runs work(i) for every worker at once, each on the handle it opens;
  // true when every handle opened, every piece returned true and libtiff
  // reported no error on any handle. A worker but the first (the calling
  // thread's, which always runs) that starts when drained() says nothing is
  // left opens no handle: one started late on a busy pool, or taken back by
  // the calling thread, would open the file and its directory (about 25 us)
  // for nothing.
  template <typename Work, typename Drained>
  bool run(Work work, Drained drained) {
    std::vector<char> ok(count_, 0);
    runOnThreads(count_, [&](size_t i) {
      traceWorker(i);
      if (i != 0 && drained()) {
        ok[i] = 1;
        return;
      }
      ok[i] = handles_->open(i) && work(i) ? 1 : 0;
      handles_->close(i);
    });
    for (size_t i = 0; i < count_; ++i) {
      if (!ok[i] || handles_->failed(i)) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<WorkerHandles> handles_;
  size_t perWorker_;
  std::vector<std::unique_ptr<ScratchBuffer>> buffers_;
  size_t count_ = 0;
};
