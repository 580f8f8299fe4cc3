// What both entry points do first: parse the request, arm libtiff's
// diagnostics, open the file, select the directory and describe it. Members
// are built in this order and torn down in reverse, so an error anywhere
// still closes the file and disarms the handlers.
#pragma once

#include "describe/image_info.h"
#include "gateway/read_request.h"
#include "gateway/tiff_diagnostics.h"
#include "gateway/tiff_file.h"

struct RequestedImage {
  RequestedImage(int nrhs, const zuArray* prhs[]);
  RequestedImage(const RequestedImage&) = delete;
  RequestedImage& operator=(const RequestedImage&) = delete;

  // Closes the file at the end of a call.
  void finish();

  // The region of the request on the described directory; raises the
  // region errors.
  PixelRegion region() const;

  ParsedRequest request;
  TiffDiagnosticsScope diagnostics;
  TiffFile file;
  ImageInfo info{};
};
