#include "describe/read_image.h"

#include "readers/rgba_readers.h"
#include "readers/strip_readers.h"
#include "readers/tile_readers.h"

zuArray* readImage(ImageInfo& info, const zuArray* pixelRegion) {
  PixelRegion* region = parsePixelRegion(pixelRegion, info);
  validateImageInfo(info);
  zuArray* image = nullptr;
  if (needsRgbaReader(info)) {
    info.bitsPerSample = 8;
    image = info.isTiled ? readTiledRgba(info, *region) : readStrippedRgba(info, *region);
  } else if (info.isTiled) {
    image = info.planarConfig == PLANARCONFIG_CONTIG ? readTiledContig(info, *region)
                                                     : readTiledSeparate(info, *region);
  } else if (info.planarConfig == PLANARCONFIG_CONTIG) {
    image = readStrippedContig(info, *region);
  } else {
    image = readStrippedSeparate(info, *region);
  }
  zuFree(region);
  return image;
}
