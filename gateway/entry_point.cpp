// The module's entry point: a request struct in, the image, its colormap
// and its photometric interpretation out.
#include "base/call_trace.h"
#include "base/host_interface.h"
#include "gateway/aux_results.h"
#include "gateway/fetch_ahead.h"
#include "gateway/requested_image.h"
#include "gateway/source_handles.h"
#include "plan/make_read_plan.h"
#include "plan/read_dispatch.h"

namespace {

void setResult(int nlhs, zuArray* plhs[], int slot, zuArray* value) {
  // A slot the host did not provide is never written; the host reclaims
  // the array at the end of the call.
  if (slot < nlhs && plhs) plhs[slot] = value;
}

}  // namespace

extern "C" OVLEN_EXPORT void vopFunction(int nlhs, zuArray* plhs[], int nrhs,
                                         const zuArray* prhs[]) {
  traceMark(TraceMark::callStart);
  RequestedImage requested(nrhs, prhs);
  const ImageInfo& info = requested.info;
  const PixelRegion region = requested.region();
  validateImageInfo(info);
  const ReadPlan plan = makeReadPlan(info, region, requested.request.options);
  const SourceOpener opener(requested.file.source, info.directoryOffset);
  fetchAheadOfRead(requested.file, info, plan);
  zuArray* image = nullptr;
  try {
    image = readPlanned(requested.file.tif, info, plan, opener);
  } catch (...) {
    raiseRemoteFailure(requested.file);  // the fetch's error, if a fetch failed
    throw;
  }
  raiseRemoteFailure(requested.file);
  zuArray* colormap = buildColormapResult(requested.file.tif, info);
  zuArray* photo = buildInfoResult(info, plan, requested.request.reportHalfFloats);
  setResult(nlhs, plhs, 0, image);
  setResult(nlhs, plhs, 1, colormap);
  setResult(nlhs, plhs, 2, photo);
  requested.finish();
  traceMark(TraceMark::callEnd);
}
