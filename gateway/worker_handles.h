// More handles on the call's file, one for each thread that decodes beside
// the calling thread. Each stands on the calling handle's directory and
// reports libtiff's errors and warnings to itself alone: nothing
// process-wide changes, and no worker's message reaches the call's captured
// error. Each thread opens and closes its own handle, so that the opening
// (reading the directory again) runs on all threads at once.
//
// The handles read the file through one mapping of it, made on the calling
// thread before the workers start and unmapped after they end. libtiff's
// own opening maps the file once per handle, and each unmapping at a
// handle's close stops every core that runs a thread of the process to
// flush the mapping, while the other workers still decode: an open and a
// close took up to 0.5 ms each that way, as long as decoding a deflate
// tile. The shared mapping keeps libtiff on its mapped-file path, the path
// of the calling handle, so a damaged file reads as it does there (reading
// with read() instead differs on a strip that runs past the end).
#pragma once

#include <tiffio.h>

#include <string>
#include <vector>

#include "describe/image_info.h"

// The whole file, mapped read-only, as libtiff maps it for a handle of its
// own; base is null when it could not be mapped.
struct FileMapping {
  int fd = -1;  // the calling handle's: read with pread, never moved
  const uint8_t* base = nullptr;
  uint64_t size = 0;
};

struct WorkerHandle {
  TIFF* tif = nullptr;
  // libtiff reported an error, or a warning after the handle was opened (a
  // strip that decodes short may say no more than that), on this handle.
  bool failed = false;
  bool opened = false;
  const FileMapping* file = nullptr;
  uint64_t position = 0;  // of this handle's reads (libtiff reads the header)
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
  // Whether the file is mapped for the handles: none can open otherwise.
  bool mapped() const { return file_.base != nullptr; }
  WorkerHandle& operator[](size_t i) { return handles_[i]; }

  // Opens handle i on the directory of the mapped file; false when the file
  // or the directory cannot be opened again. No host call: for the thread
  // that uses it.
  bool open(size_t i);
  void close(size_t i);

  // Drops handle i's mapping of the pages that lie wholly inside striles
  // [first, end), which it has decoded and does not read again, where they
  // hold at least a few pages' worth. Unmapping a file takes time for each
  // page mapped in: a whole image's pages, dropped by each worker as it
  // goes, are not all left to the one unmapping at the end (4-5 ms on the
  // calling thread for a file of 56 MB). Dropping only unmaps the pages
  // from the process: a later read of them, by any handle, maps them again
  // from the page cache.
  void releaseStriles(size_t i, uint64_t first, uint64_t end);

 private:
  std::string path_;
  uint64_t directory_;
  size_t memoryLimit_;
  FileMapping file_;
  std::vector<WorkerHandle> handles_;  // sized once: the handlers keep their addresses
};
