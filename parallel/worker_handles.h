// The libtiff handles of a read's workers, one for each thread that decodes
// beside the calling thread, each standing on the call's directory and
// reporting libtiff's errors and warnings to itself alone. The layer above
// says how they are opened (on which bytes, with which handlers); the
// workers only open, use and close them, on their own threads, with no host
// call.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class WorkerHandles {
 public:
  virtual ~WorkerHandles() = default;

  virtual size_t count() const = 0;
  // Opens handle i; false when the file or its directory cannot be opened
  // again. No host call: for the thread that uses it.
  virtual bool open(size_t i) = 0;
  virtual void close(size_t i) = 0;
  virtual TIFF* tif(size_t i) const = 0;
  // libtiff reported an error, or a warning after the handle was opened (a
  // strip that decodes short may say no more than that), on handle i.
  virtual bool failed(size_t i) const = 0;
};

// Makes the handles of one read on the call's file.
class HandleOpener {
 public:
  virtual ~HandleOpener() = default;
  // Room for n handles, none open yet; null when no handle could open (the
  // read then runs on the calling thread alone).
  virtual std::unique_ptr<WorkerHandles> handles(size_t n) const = 0;
};
