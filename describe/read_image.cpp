#include "describe/read_image.h"

#include "fastpaths/fast_paths.h"
#include "readers/block_readers.h"
#include "readers/rgba_readers.h"

namespace {

zuArray* readGeneral(ReadRoute route, const ImageInfo& info, const PixelRegion& region) {
  switch (route) {
    case ReadRoute::rgbaStripped:
      return readStrippedRgba(info, region);
    case ReadRoute::rgbaTiled:
      return readTiledRgba(info, region);
    case ReadRoute::tiledContig:
      return readTiledContig(info, region);
    case ReadRoute::tiledSeparate:
      return readTiledSeparate(info, region);
    case ReadRoute::strippedSeparate:
      return readStrippedSeparate(info, region);
    default:
      return readStrippedContig(info, region);
  }
}

zuArray* tryFastPath(ReadRoute route, const ImageInfo& info) {
  switch (route) {
    case ReadRoute::wholeStrippedSingle:
      return readWholeStrippedSingle(info);
    case ReadRoute::wholeStrippedMulti:
      return readWholeStrippedMulti(info);
    case ReadRoute::wholeTiledContig:
      return readWholeTiledContig(info);
    default:
      return nullptr;
  }
}

zuArray* readOnThreads(ReadRoute route, const ImageInfo& info, const PixelRegion& region,
                       uint32_t threads) {
  switch (route) {
    case ReadRoute::wholeStrippedSingle:
      return readWholeStrippedSingleOnThreads(info, threads);
    case ReadRoute::wholeStrippedMulti:
      return readWholeStrippedMultiOnThreads(info, threads);
    case ReadRoute::wholeTiledContig:
      return readWholeTiledContigOnThreads(info, threads);
    case ReadRoute::strippedContig:
    case ReadRoute::strippedSeparate:
    case ReadRoute::tiledContig:
    case ReadRoute::tiledSeparate:
      return readBlocksOnThreads(info, region, threads);
    case ReadRoute::rgbaStripped:
    case ReadRoute::rgbaTiled:
      return readRgbaOnThreads(info, region, threads);
  }
  return nullptr;
}

}  // namespace

zuArray* readRoutedImage(ReadRoute route, const ImageInfo& info, const PixelRegion& region,
                         uint32_t threads) {
  if (threads != 1) {
    if (zuArray* image = readOnThreads(route, info, region, threads)) return image;
  }
  if (isFastPath(route)) {
    if (zuArray* whole = tryFastPath(route, info)) return whole;
    route = generalReaderOf(info);
  }
  return readGeneral(route, info, region);
}

zuArray* readImage(const ImageInfo& info, const zuArray* pixelRegion, uint32_t threads) {
  PixelRegion* region = parsePixelRegion(pixelRegion, info);
  validateImageInfo(info);
  zuArray* image = readRoutedImage(routeRequest(info, *region), info, *region, threads);
  zuFree(region);
  return image;
}
