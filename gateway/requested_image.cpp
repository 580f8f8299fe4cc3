#include "gateway/requested_image.h"

#include "base/call_trace.h"
#include "gateway/select_directory.h"

RequestedImage::RequestedImage(int nrhs, const zuArray* prhs[])
    : request(parseReadRequest(nrhs, prhs)) {
  if (request.bytes) {
    openMemoryTiffFile(file, request.bytes, request.byteCount);
  } else if (request.url.empty()) {
    openTiffFile(file, request.filename.c_str());
  } else {
    openRemoteTiffFile(file, request.url);
  }
  try {
    selectDirectory(file, request);
    traceMark(TraceMark::opened);
    info = readImageInfo(file.tif);
  } catch (...) {
    // A read over HTTP that failed shows to libtiff as a short read: the
    // error is the fetch's.
    raiseRemoteFailure(file);
    throw;
  }
  raiseRemoteFailure(file);
  traceMark(TraceMark::described);
}

void RequestedImage::finish() {
  closeTiffFile(file);
}

PixelRegion RequestedImage::region() const {
  return resolvePixelRegion(regionRequestOf(request.pixelRegion), info.width, info.height);
}
