// More handles on the call's file, for threads that decode beside the
// calling thread. Each stands on the calling handle's directory and reports
// libtiff's errors and warnings to itself alone: nothing process-wide
// changes, and no worker's message reaches the call's captured error.
#pragma once

#include <tiffio.h>

#include <memory>
#include <vector>

#include "describe/image_info.h"

struct WorkerHandle {
  TIFF* tif = nullptr;
  // libtiff reported an error, or a warning after the handle was opened (a
  // strip that decodes short may say no more than that), on this handle.
  bool failed = false;
  bool opened = false;
};

class WorkerHandles {
 public:
  // Opens up to n handles on the calling thread; fewer when the file or its
  // directory cannot be opened again (count() tells). Where the call has a
  // memory limit, no single libtiff allocation on them may pass it.
  WorkerHandles(const ImageInfo& info, size_t n);
  ~WorkerHandles();
  WorkerHandles(const WorkerHandles&) = delete;
  WorkerHandles& operator=(const WorkerHandles&) = delete;

  size_t count() const { return handles_.size(); }
  WorkerHandle& operator[](size_t i) { return *handles_[i]; }

 private:
  std::vector<std::unique_ptr<WorkerHandle>> handles_;  // stable addresses: the handlers' data
};
