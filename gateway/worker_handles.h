// More handles on the call's file, one for each thread that decodes beside
// the calling thread. Each stands on the calling handle's directory and
// reports libtiff's errors and warnings to itself alone: nothing
// process-wide changes, and no worker's message reaches the call's captured
// error. Each thread opens and closes its own handle, so that the opening
// (reading the directory again) runs on all threads at once.
#pragma once

#include <tiffio.h>

#include <string>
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
  // Room for n handles on the file of info, none open yet. Where the call
  // has a memory limit, no single libtiff allocation on them may pass it.
  WorkerHandles(const ImageInfo& info, size_t n);
  ~WorkerHandles();
  WorkerHandles(const WorkerHandles&) = delete;
  WorkerHandles& operator=(const WorkerHandles&) = delete;

  size_t count() const { return handles_.size(); }
  WorkerHandle& operator[](size_t i) { return handles_[i]; }

  // Opens handle i on the directory; false when the file or the directory
  // cannot be opened again. No host call: for the thread that uses it.
  bool open(size_t i);
  void close(size_t i);

 private:
  std::string path_;
  uint64_t directory_;
  size_t memoryLimit_;
  std::vector<WorkerHandle> handles_;  // sized once: the handlers keep their addresses
};
