/*
 * Runs a test's closure as the body of a host call: runInCall leaves a pointer to it where the
 * plain function runBody, the entry hostCall takes, finds it. The other functions open a file and
 * build regions and plans for such bodies to use.
 */
#include "tests/support/in_call.h"

#include <algorithm>

#include "gateway/tiff_diagnostics.h"
#include "plan/make_read_plan.h"

namespace {
const std::function<void(zuArray**)>* gBody = nullptr;

void runBody(int, zuArray* plhs[], int, const zuArray*[]) {
  TiffDiagnosticsScope diagnostics;
  (*gBody)(plhs);
}
}  // namespace

HostCallResult runInCall(const std::function<void(zuArray** slots)>& body, int resultCount) {
  // The outer body is put back afterwards, so a body may itself use runInCall.
  const auto* outer = gBody;
  gBody = &body;
  HostCallOptions options;
  options.resultCount = resultCount;
  options.warningSink = [](const HostMessage&) {};
  HostCallResult result = hostCall(runBody, {}, options);
  gBody = outer;
  return result;
}

OpenedImage::OpenedImage(const std::string& path) {
  file.tif = TIFFOpen(path.c_str(), "r");
  if (!file.tif) vopErrMsgIdAndTxt("test:open", "libtiff cannot open %s", path.c_str());
  described = readImageInfo(file.tif);
}

ReadPlan planOf(const ImageInfo& info, const PixelRegion& region, ResultOrder order,
                DamagedBlocks damaged) {
  return makeReadPlan(info, region, ReadOptions{1, order, false, damaged});
}

PixelRegion regionOf(const ImageInfo& info, IndexRange rows, IndexRange cols) {
  PixelRegion r{};
  r.rowStart = rows.start;
  r.rowIncr = rows.incr;
  r.rowStop = std::min(rows.last, info.height - 1);
  r.colStart = cols.start;
  r.colIncr = cols.incr;
  r.colStop = std::min(cols.last, info.width - 1);
  // Both ends count: start 1, step 3, stop 8 gives 7 / 3 + 1 = 3 rows (1, 4, 7). The start must
  // not exceed the clamped stop.
  r.outRows = (r.rowStop - r.rowStart) / r.rowIncr + 1;
  r.outCols = (r.colStop - r.colStart) / r.colIncr + 1;
  return r;
}

PixelRegion wholeRegion(const ImageInfo& info) {
  return regionOf(info, IndexRange{0, 1, info.height - 1}, IndexRange{0, 1, info.width - 1});
}
