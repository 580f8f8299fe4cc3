/*
 * Carries a request from its pixel region to the finished image. readImage parses, validates and
 * routes; readRoutedImage then tries the threaded reader, the fast path and the general reader in
 * that order. Null from either of the first two is no error: it means the next one reads the image
 * from the start.
 */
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
    // strippedContig lands here. So would a fast-path route, even a tiled one, which is why
    // readRoutedImage replaces those with generalReaderOf's answer first.
    default:
      return readStrippedContig(info, region);
  }
}

zuArray* tryFastPath(ReadRoute route, const ImageInfo& info, ResultOrder order) {
  switch (route) {
    case ReadRoute::wholeStrippedSingle:
      return readWholeStrippedSingle(info, order);
    case ReadRoute::wholeStrippedMulti:
      return readWholeStrippedMulti(info, order);
    case ReadRoute::wholeTiledContig:
      return readWholeTiledContig(info, order);
    default:
      return nullptr;
  }
}

zuArray* readOnThreads(ReadRoute route, const ImageInfo& info, const PixelRegion& region,
                       uint32_t threads) {
  // Every route is listed without a default, so a compiler that checks switches can point out a
  // new one left unhandled.
  switch (route) {
    case ReadRoute::wholeStrippedSingle:
      return readWholeStrippedSingleOnThreads(info, region.order, threads);
    case ReadRoute::wholeStrippedMulti:
      return readWholeStrippedMultiOnThreads(info, region.order, threads);
    case ReadRoute::wholeTiledContig:
      return readWholeTiledContigOnThreads(info, region.order, threads);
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
  // 0 also goes this way, as it asks for every online CPU; only exactly 1 skips the threads.
  if (threads != 1) {
    if (zuArray* image = readOnThreads(route, info, region, threads)) return image;
  }
  if (isFastPath(route)) {
    if (zuArray* whole = tryFastPath(route, info, region.order)) return whole;
    // A wholeStrippedMulti request with separate planes, for example, becomes strippedSeparate
    // here.
    route = generalReaderOf(info);
  }
  return readGeneral(route, info, region);
}

zuArray* readImage(const ImageInfo& info, const zuArray* pixelRegion, uint32_t threads,
                   ResultOrder order) {
  PixelRegion* region = parsePixelRegion(pixelRegion, info);
  // The parser is not given the order, so it is set here, before any reader takes it from the
  // region.
  region->order = order;
  // This has to precede the read: the readers step by tile sizes and address rows inside strip and
  // tile buffers, relying on these checks to have refused sizes of zero or buffers too small.
  validateImageInfo(info);
  zuArray* image = readRoutedImage(routeRequest(info, *region), info, *region, threads);
  zuFree(region);
  return image;
}
