// The frame of every read on several threads. A reader cuts its read into
// pieces (strips, tiles, or the visits of a region), which the workers take
// in chunks from one queue, in order, until none is left; each chunk is
// placed with the worker's own handle and scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "describe/read_plan.h"
#include "parallel/worker_handles.h"
#include "parallel/worker_set.h"

class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  virtual size_t pieces() const = 0;
  // The result row piece i starts at.
  virtual size_t firstRowOf(size_t piece) const = 0;
  // The scratch buffers each worker needs, by size.
  virtual std::vector<size_t> scratchBytes() const = 0;
  // Places pieces [first, end) with the worker's handle and buffers into
  // the result's elements at out; false when one did not decode (the read
  // then starts again on the calling thread alone). A worker may be called
  // several times, once per chunk it takes.
  virtual bool readChunk(WorkerSet& workers, size_t worker, size_t first, size_t end,
                         void* out) const = 0;
};

// The plan's workers (at most) each take a handle from the opener and the
// scratch the reader asks for, then the result from the plan where it fits
// the call's memory beside them, and every worker runs the reader's chunks at
// once. Null, with nothing left behind, when fewer than two workers can be
// had or any chunk or handle failed: the read on one thread then runs
// instead.
zuArray* readOnWorkers(const ReadPlan& plan, const HandleOpener& opener, const ChunkReader& reader);
