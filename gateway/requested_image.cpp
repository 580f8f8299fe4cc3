#include "gateway/requested_image.h"

#include "gateway/request_fields.h"
#include "gateway/select_directory.h"

RequestedImage::RequestedImage(int nrhs, const zuArray* prhs[]) : request(requestOf(nrhs, prhs)) {
  openTiffFile(file, filenameOf(request));
  selectDirectory(file, request);
  info = readImageInfo(file);
}

void RequestedImage::finish() {
  zuFree(info);
  info = nullptr;
  closeTiffFile(file);
}
