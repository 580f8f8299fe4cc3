// The module's entry point: a request struct in, the image, its colormap
// and its photometric interpretation out.
#include "describe/read_image.h"
#include "gateway/aux_results.h"
#include "gateway/requested_image.h"

namespace {

void setResult(int nlhs, zuArray* plhs[], int slot, zuArray* value) {
  // A slot the host did not provide is never written; the host reclaims
  // the array at the end of the call.
  if (slot < nlhs && plhs) plhs[slot] = value;
}

}  // namespace

extern "C" OVLEN_EXPORT void vopFunction(int nlhs, zuArray* plhs[], int nrhs,
                                         const zuArray* prhs[]) {
  RequestedImage requested(nrhs, prhs);
  ImageInfo& info = *requested.info;
  TIFF* tif = requested.file.tif;

  zuArray* image = readImage(info, zuGetField_730(requested.request, 0, "pixelregion"));
  zuArray* colormap = buildColormapResult(tif, info);
  zuArray* photo = buildInfoResult(tif, info);
  setResult(nlhs, plhs, 0, image);
  setResult(nlhs, plhs, 1, colormap);
  setResult(nlhs, plhs, 2, photo);
  requested.finish();
}
