// What both entry points do first: take the request, arm libtiff's
// diagnostics, open the file, select the directory and describe it. Members
// are built in this order and torn down in reverse, so an error anywhere
// still closes the file and disarms the handlers.
#pragma once

#include "describe/image_info.h"
#include "gateway/tiff_diagnostics.h"
#include "gateway/tiff_file.h"

struct RequestedImage {
  RequestedImage(int nrhs, const zuArray* prhs[]);
  RequestedImage(const RequestedImage&) = delete;
  RequestedImage& operator=(const RequestedImage&) = delete;

  // Releases the description and closes the file at the end of a call.
  void finish();

  const zuArray* request;
  TiffDiagnosticsScope diagnostics;
  TiffFile file;
  ImageInfo* info = nullptr;
};
