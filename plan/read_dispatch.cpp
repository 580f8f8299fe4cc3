/*
 * Ties each route to its readers through constant tables of function pointers, and runs a plan by
 * trying them until one returns an image. Planning and reading meet here: planOfRoute calls
 * readLoadOf to size the worker count, and readPlanned calls fallbackPlanOf for its last attempt.
 */
#include "plan/read_dispatch.h"

#include "fastpaths/fast_paths.h"
#include "plan/make_read_plan.h"
#include "readers/block_readers.h"
#include "readers/rgba_readers.h"

namespace {

struct RouteReaders {
  // On the calling thread; null only from a whole-image reader that gives up.
  zuArray* (*read)(TIFF* tif, const ImageInfo& info, const ReadPlan& plan);
  // On the plan's workers; null when the read runs on the calling thread.
  // tif is the calling handle, which only the colour-converting reader asks
  // how libtiff decodes.
  zuArray* (*readOnWorkers)(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                            const HandleOpener& opener);
  // Kept beside the readers so that the worker count is reckoned from the route's own pieces.
  ReadLoad (*load)(const ImageInfo& info, const PixelRegion& region);
};

constexpr RouteReaders kWholeStrippedSingle{readWholeStrippedSingle,
                                            readWholeStrippedSingleOnWorkers, wholeStrippedLoad};
constexpr RouteReaders kWholeStrippedMulti{readWholeStrippedMulti, readWholeStrippedMultiOnWorkers,
                                           wholeStrippedLoad};
constexpr RouteReaders kWholeTiledContig{readWholeTiledContig, readWholeTiledContigOnWorkers,
                                         wholeTiledLoad};
constexpr RouteReaders kBlocks{readBlocks, readBlocksOnWorkers, blockReadLoad};
constexpr RouteReaders kRaster{readRaster, readRasterOnWorkers, rasterReadLoad};

const RouteReaders& readersOf(ReadRoute route) {
  switch (route) {
    case ReadRoute::wholeStrippedSingle:
      return kWholeStrippedSingle;
    case ReadRoute::wholeStrippedMulti:
      return kWholeStrippedMulti;
    case ReadRoute::wholeTiledContig:
      return kWholeTiledContig;
    case ReadRoute::rgbaStripped:
    case ReadRoute::rgbaTiled:
      return kRaster;
    // The general routes are named instead of left to a default, so that a compiler can warn when
    // a new route has no case.
    case ReadRoute::strippedContig:
    case ReadRoute::strippedSeparate:
    case ReadRoute::tiledContig:
    case ReadRoute::tiledSeparate:
      break;
  }
  return kBlocks;
}

}  // namespace

ReadLoad readLoadOf(ReadRoute route, const ImageInfo& info, const PixelRegion& region) {
  return readersOf(route).load(info, region);
}

zuArray* readPlanned(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                     const HandleOpener& opener) {
  const RouteReaders& readers = readersOf(plan.route);
  if (plan.workers > 1) {
    // Null is not an error yet: the attempt below starts over on the calling thread.
    if (zuArray* image = readers.readOnWorkers(tif, info, plan, opener)) return image;
  }
  if (zuArray* image = readers.read(tif, info, plan)) return image;
  // A wholeStrippedMulti plan, for example, ends at strippedContig or strippedSeparate, both
  // served by readBlocks. The new plan has to be passed along with the new route, since its class
  // and coding may differ.
  const ReadPlan general = fallbackPlanOf(info, plan);
  return readersOf(general.route).read(tif, info, general);
}
