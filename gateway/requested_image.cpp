#include "gateway/requested_image.h"

#include "base/call_trace.h"
#include "gateway/select_directory.h"

RequestedImage::RequestedImage(int nrhs, const zuArray* prhs[])
    : request(parseReadRequest(nrhs, prhs)) {
  openTiffFile(file, request.filename.c_str());
  selectDirectory(file, request);
  traceMark(TraceMark::opened);
  info = readImageInfo(file.tif);
  traceMark(TraceMark::described);
}

void RequestedImage::finish() {
  closeTiffFile(file);
}

PixelRegion RequestedImage::region() const {
  return resolvePixelRegion(regionRequestOf(request.pixelRegion), info.width, info.height);
}
