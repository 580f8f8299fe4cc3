// Module operations called one at a time from a test, inside a host call as
// the entry point would call them: call-scoped memory, errors that unwind to
// the call boundary, libtiff's diagnostics captured.
#pragma once

#include <functional>
#include <string>

#include "describe/image_info.h"
#include "host/host_call.h"
#include "region/pixel_region.h"
#include "tests/support/fixture_writer.h"

// Runs body inside one call; body puts what it hands back into the slots.
// Warnings are collected, not printed.
HostCallResult runInCall(const std::function<void(zuArray** slots)>& body, int resultCount = 1);

// A file opened read-only on its first directory inside a call, and the
// description of that directory. Opening fails the call with "test:open".
struct OpenedImage {
  TiffFile file;
  ImageInfo* info = nullptr;

  explicit OpenedImage(const std::string& path);
  TIFF* tif() const { return file.tif; }
};

// The region of rows × cols, each clamped to the image, with its counts.
PixelRegion regionOf(const ImageInfo& info, IndexRange rows, IndexRange cols);
PixelRegion wholeRegion(const ImageInfo& info);
