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

// "order": absent or "F", the result is column-major, as the host's own
// arrays; "C", row-major (see ResultOrder).
ResultOrder requestedOrder(const zuArray* request) {
  const zuArray* field = zuGetField_730(request, 0, "order");
  if (!field) return ResultOrder::columnMajor;
  char letter = 0;
  if (zuIsChar(field) && zuGetNumberOfElements(field) == 1) {
    char* text = zuArrayToString(field);
    letter = text[0];
    zuFree(text);
  }
  if (letter == 'F') return ResultOrder::columnMajor;
  if (letter == 'C') return ResultOrder::rowMajor;
  raiseError<kInvalidOrder>();
}

}  // namespace

extern "C" OVLEN_EXPORT void vopFunction(int nlhs, zuArray* plhs[], int nrhs,
                                         const zuArray* prhs[]) {
  const zuArray* request = requestOf(nrhs, prhs);
  const uint32_t threads = requestedThreads(request);
  const ResultOrder order = requestedOrder(request);
  RequestedImage requested(nrhs, prhs);
  const ImageInfo& info = *requested.info;
  TIFF* tif = requested.file.tif;

  zuArray* image =
      readImage(info, zuGetField_730(requested.request, 0, "pixelregion"), threads, order);
  zuArray* colormap = buildColormapResult(tif, info);
  zuArray* photo = buildInfoResult(tif, info);
  setResult(nlhs, plhs, 0, image);
  setResult(nlhs, plhs, 1, colormap);
  setResult(nlhs, plhs, 2, photo);
  requested.finish();
}
