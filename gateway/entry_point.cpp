// The module's entry point: a request struct in, the image, its colormap
// and its photometric interpretation out.
#include <cmath>

#include "base/messages.h"
#include "base/request_values.h"
#include "describe/read_image.h"
#include "gateway/aux_results.h"
#include "gateway/request_fields.h"
#include "gateway/requested_image.h"

namespace {

void setResult(int nlhs, zuArray* plhs[], int slot, zuArray* value) {
  // A slot the host did not provide is never written; the host reclaims
  // the array at the end of the call.
  if (slot < nlhs && plhs) plhs[slot] = value;
}

// "threads": absent or 1, the read runs on the calling thread alone; 0, on
// every online CPU; N, on at most N. Counts past a few thousand mean every
// CPU all the same.
uint32_t requestedThreads(const zuArray* request) {
  const zuArray* field = zuGetField_730(request, 0, "threads");
  if (!field) return 1;
  const double v = isScalarValue(field) ? zuGetScalar(field) : -1;
  if (!(v >= 0) || v != std::floor(v)) {
    raiseError<kInvalidThreads>();
  }
  return v > 65536 ? 65536 : static_cast<uint32_t>(v);
}

}  // namespace

extern "C" OVLEN_EXPORT void vopFunction(int nlhs, zuArray* plhs[], int nrhs,
                                         const zuArray* prhs[]) {
  const uint32_t threads = requestedThreads(requestOf(nrhs, prhs));
  RequestedImage requested(nrhs, prhs);
  const ImageInfo& info = *requested.info;
  TIFF* tif = requested.file.tif;

  zuArray* image = readImage(info, zuGetField_730(requested.request, 0, "pixelregion"), threads);
  zuArray* colormap = buildColormapResult(tif, info);
  zuArray* photo = buildInfoResult(tif, info);
  setResult(nlhs, plhs, 0, image);
  setResult(nlhs, plhs, 1, colormap);
  setResult(nlhs, plhs, 2, photo);
  requested.finish();
}
