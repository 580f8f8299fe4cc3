// The module's entry point: a request struct in, the image, its colormap
// and its photometric interpretation out.
#include "describe/read_image.h"
#include "gateway/aux_results.h"
#include "gateway/request_fields.h"
#include "gateway/select_directory.h"
#include "gateway/tiff_diagnostics.h"

namespace {

void setResult(int nlhs, zuArray* plhs[], int slot, zuArray* value) {
  // A slot the host did not provide is never written; the host reclaims
  // the array at the end of the call.
  if (slot < nlhs && plhs) plhs[slot] = value;
}

}  // namespace

extern "C" OVLEN_EXPORT void vopFunction(int nlhs, zuArray* plhs[], int nrhs,
                                         const zuArray* prhs[]) {
  const zuArray* request = requestOf(nrhs, prhs);
  TiffDiagnosticsScope diagnostics;

  const zuArray* filename = filenameOf(request);
  TiffFile file;
  openTiffFile(file, filename);
  selectDirectory(file, request);
  ImageInfo* info = readImageInfo(file);

  zuArray* image = readImage(*info, zuGetField_730(request, 0, "pixelregion"));
  zuArray* colormap = buildColormapResult(file.tif, *info);
  zuArray* photo = buildInfoResult(file.tif, *info);
  setResult(nlhs, plhs, 0, image);
  setResult(nlhs, plhs, 1, colormap);
  setResult(nlhs, plhs, 2, photo);

  zuFree(info);
  closeTiffFile(file);
}
