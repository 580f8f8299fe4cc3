#include "gateway/requested_image.h"

#include "gateway/select_directory.h"

RequestedImage::RequestedImage(int nrhs, const zuArray* prhs[])
    : request(parseReadRequest(nrhs, prhs)) {
  openTiffFile(file, request.filename.c_str());
  selectDirectory(file, request);
  info = readImageInfo(file.tif);
}

void RequestedImage::finish() {
  closeTiffFile(file);
}

PixelRegion RequestedImage::region() const {
  return resolvePixelRegion(regionRequestOf(request.pixelRegion), info.width, info.height);
}
