/*
 * Takes a read's workers one by one on the calling thread, counting each once all its buffers are
 * there, so a shortage means fewer workers.
 */
#include "parallel/worker_set.h"

#include "parallel/worker_count.h"

WorkerSet::WorkerSet(const HandleOpener& opener, size_t n, const std::vector<size_t>& bufferSizes,
                     uint64_t reserve)
    : handles_(opener.handles(n)), perWorker_(bufferSizes.size()) {
  if (!handles_) return;  // no worker could open its handle
  uint64_t perWorkerBytes = 0;
  for (size_t bytes : bufferSizes) perWorkerBytes += bytes;
  for (size_t i = 0; i < handles_->count(); ++i) {
    if (!callCanTake(reserve + perWorkerBytes)) break;
    bool all = true;
    for (size_t bytes : bufferSizes) {
      auto buffer = std::make_unique<ScratchBuffer>(bytes, Uncleared{});
      if (!buffer->ok()) {
        all = false;
        break;
      }
      buffers_.push_back(std::move(buffer));
    }
    if (!all) break;
    count_ = i + 1;
  }
  // Drops a half-equipped worker's buffers: with two sizes and the fourth allocation failing,
  // three buffers shrink to two.
  buffers_.resize(count_ * perWorker_);
}
