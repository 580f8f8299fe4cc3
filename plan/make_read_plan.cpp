/*
 * Turns the image's description, a region and the request's options into the one ReadPlan that the
 * readers follow. The first plan and the fallback plan both go through planOfRoute and differ in
 * route and thread count. It first settles whether stored bits are kept, because the class and the
 * sample coding follow from that, and the layout's element size from the class.
 */
#include "plan/make_read_plan.h"

#include "base/call_trace.h"
#include "parallel/worker_count.h"
#include "plan/read_dispatch.h"
#include "plan/read_route.h"

namespace {

// The whole-image stripped reader of several 8- or 16-bit samples keeps the
// stored bits: a signed class for every sample format but unsigned.
zuClassID storedClassOf(const ImageInfo& info) {
  const bool isUnsigned = info.sampleFormat == SAMPLEFORMAT_UINT;
  if (info.bitsPerSample == 8) return isUnsigned ? zuClassUint8 : zuClassInt8;
  return isUnsigned ? zuClassUint16 : zuClassInt16;
}

bool wholeReadKeepsStoredBits(const ImageInfo& info) {
  // Asks about the whole image, not the region being read, so that a window can be given the class
  // of the whole read.
  return routeRequest(info, wholeImageRegion(info.width, info.height)) ==
         ReadRoute::wholeStrippedMulti;
}

ReadPlan planOfRoute(const ImageInfo& info, const PixelRegion& region, const ReadOptions& options,
                     ReadRoute route) {
  ReadPlan plan{};
  plan.options = options;
  plan.route = route;
  plan.fallback = generalReaderOf(info);
  plan.region = region;
  plan.keepsStoredBits = route == ReadRoute::wholeStrippedMulti ||
                         (options.storedBits && wholeReadKeepsStoredBits(info));
  plan.classId = plan.keepsStoredBits ? storedClassOf(info) : regionClassOf(info);
  plan.halfFloats =
      !info.colourConverted && info.sampleFormat == SAMPLEFORMAT_IEEEFP && info.bitsPerSample == 16;
  // Stored bits are delivered as they are, so a MinIsWhite mask must not be applied to them.
  plan.coding =
      sampleCodingOf(info.bitsPerSample, plan.keepsStoredBits ? 0 : minIsWhiteMaskOf(info));
  const size_t planes = info.colourConverted ? rgbaPlanesOf(info) : info.samplesPerPixel;
  plan.layout = resultLayoutOf(region.outRows, region.outCols, planes,
                               zuElementSizeOfClass(plan.classId), options.order);
  plan.storeBlock = sampleBlockStoreFor(plan.coding, options.order);
  plan.workers = 1;
  // A request for 0 threads passes this test and lets workerCount choose; only 1 skips it.
  if (options.threads != 1) {
    plan.workers = workerCount(info.compression, options.threads, readLoadOf(route, info, region));
  }
  return plan;
}

}  // namespace

ReadPlan makeReadPlan(const ImageInfo& info, const PixelRegion& region,
                      const ReadOptions& options) {
  const TraceSpan traced(TraceSum::plan);
  return planOfRoute(info, region, options, routeRequest(info, region));
}

ReadPlan fallbackPlanOf(const ImageInfo& info, const ReadPlan& plan) {
  // One thread keeps the worker count at 1. The rest is derived again, since the class and coding
  // can change with the route.
  ReadOptions options = plan.options;
  options.threads = 1;
  return planOfRoute(info, plan.region, options, plan.fallback);
}

zuClassID wholeImageClassOf(const ImageInfo& info) {
  return wholeReadKeepsStoredBits(info) ? storedClassOf(info) : regionClassOf(info);
}
