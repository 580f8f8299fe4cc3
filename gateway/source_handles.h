// The workers' handles on the call's byte source. Each stands on the calling
// handle's directory and reports libtiff's errors and warnings to itself
// alone: nothing process-wide changes, and no worker's message reaches the
// call's captured error. Each thread opens and closes its own handle, so that
// the opening (reading the directory again) runs on all threads at once.
#pragma once

#include <vector>

#include "gateway/byte_source.h"
#include "parallel/worker_handles.h"

struct SourceHandle {
  TIFF* tif = nullptr;
  bool failed = false;
  bool opened = false;
  SourceCursor cursor;
};

class SourceHandles : public WorkerHandles {
 public:
  // Room for n handles on the directory at `directory` of the source. Where
  // the call has a memory limit, no single libtiff allocation on them may
  // pass it.
  SourceHandles(const ByteSource& source, uint64_t directory, size_t n);
  ~SourceHandles() override;

  size_t count() const override { return handles_.size(); }
  bool open(size_t i) override;
  void close(size_t i) override;
  TIFF* tif(size_t i) const override { return handles_[i].tif; }
  bool failed(size_t i) const override { return handles_[i].failed; }

 private:
  const ByteSource& source_;
  uint64_t directory_;
  size_t memoryLimit_;
  std::vector<SourceHandle> handles_;  // sized once: the handlers keep their addresses
};

// Handles on the source for the workers.
class SourceOpener : public HandleOpener {
 public:
  SourceOpener(const ByteSource& source, uint64_t directory)
      : source_(source), directory_(directory) {}
  std::unique_ptr<WorkerHandles> handles(size_t n) const override;

 private:
  const ByteSource& source_;
  uint64_t directory_;
};
