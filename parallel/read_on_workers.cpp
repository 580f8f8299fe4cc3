#include "parallel/read_on_workers.h"

#include "parallel/piece_queue.h"
#include "parallel/worker_count.h"

zuArray* readOnWorkers(const ReadPlan& plan, const HandleOpener& opener,
                       const ChunkReader& reader) {
  if (plan.workers < 2) return nullptr;
  const uint64_t resultBytes = resultBytesOf(plan.layout);
  WorkerSet workers(opener, plan.workers, reader.scratchBytes(), resultBytes);
  if (workers.count() < 2 || !callCanTake(resultBytes)) return nullptr;
  zuArray* result = createResult(plan);
  void* out = zuGetData(result);
  const auto firstRowOf = [&](size_t piece) { return reader.firstRowOf(piece); };
  PieceQueue<decltype(firstRowOf)> queue(reader.pieces(), workers.count(), lineRowsOf(plan.layout),
                                         firstRowOf);
  const bool ok = workers.run(
      [&](size_t w) {
        size_t first = 0;
        size_t end = 0;
        // Worker 0 is the calling thread, the one that may ask the host, before
        // each chunk it takes (and once however few it gets); the others see
        // only the queue stop.
        while (w != 0 || !zuInterruptPending()) {
          if (!queue.next(first, end)) return true;
          if (!reader.readChunk(workers, w, first, end, out)) break;
        }
        queue.stop();
        return false;
      },
      [&] { return queue.drained(); });
  if (!ok) {
    zuDestroyArray(result);
    zuCheckInterrupt();  // an interrupt ends the call here, once every worker has stopped
    return nullptr;
  }
  return result;
}
