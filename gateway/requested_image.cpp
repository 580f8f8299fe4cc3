/*
 * Construction opens the file, selects a directory and then describes it; finish releases the
 * description before closing the file.
 */
#include "gateway/requested_image.h"

#include "gateway/request_fields.h"
#include "gateway/select_directory.h"

RequestedImage::RequestedImage(int nrhs, const zuArray* prhs[]) : request(requestOf(nrhs, prhs)) {
  char* path = filenameOf(request);
  openTiffFile(file, path);
  zuFree(path);
  selectDirectory(file, request);
  info = readImageInfo(file);
}

void RequestedImage::finish() {
  zuFree(info);
  info = nullptr;
  closeTiffFile(file);
}
