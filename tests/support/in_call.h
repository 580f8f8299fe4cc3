// Module operations called one at a time from a test, inside a host call as
// the entry point would call them: call-scoped memory, errors that unwind to
// the call boundary, libtiff's diagnostics captured.
#pragma once

#include <functional>
#include <string>

#include "describe/image_info.h"
#include "describe/read_plan.h"
#include "host/host_call.h"
#include "parallel/worker_handles.h"
#include "region/pixel_region.h"
#include "tests/support/fixture_writer.h"

// Runs body inside one call; body puts what it hands back into the slots.
// Warnings are collected, not printed.
HostCallResult runInCall(const std::function<void(zuArray** slots)>& body, int resultCount = 1);

// A libtiff handle a test opened, closed when it goes out of scope (also
// when an error unwinds the call).
struct OpenTiff {
  TIFF* tif = nullptr;
  OpenTiff() = default;
  OpenTiff(const OpenTiff&) = delete;
  OpenTiff& operator=(const OpenTiff&) = delete;
  ~OpenTiff() {
    if (tif) TIFFClose(tif);
  }
};

// A file opened read-only on its first directory inside a call, and the
// description of that directory. Opening fails the call with "test:open".
struct OpenedImage {
  OpenTiff file;
  ImageInfo described{};
  ImageInfo* info = &described;

  explicit OpenedImage(const std::string& path);
  TIFF* tif() const { return file.tif; }
};

// The plan of a read of the region on the calling thread.
ReadPlan planOf(const ImageInfo& info, const PixelRegion& region,
                ResultOrder order = ResultOrder::columnMajor,
                DamagedBlocks damaged = DamagedBlocks::fail);

// An opener that has no handles for workers: reads run on the calling
// thread.
struct NoWorkerHandles : HandleOpener {
  std::unique_ptr<WorkerHandles> handles(size_t) const override { return nullptr; }
};

// The region of rows × cols, each clamped to the image, with its counts.
PixelRegion regionOf(const ImageInfo& info, IndexRange rows, IndexRange cols);
PixelRegion wholeRegion(const ImageInfo& info);
