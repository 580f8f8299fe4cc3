#include "describe/read_image.h"

#include "readers/strip_readers.h"

zuArray* readImage(ImageInfo& info, const zuArray* pixelRegion) {
  PixelRegion* region = parsePixelRegion(pixelRegion, info);
  validateImageInfo(info);
  zuArray* image = nullptr;
  if (needsRgbaReader(info)) {
    info.bitsPerSample = 8;
    closeAndRaise(info, "ZELVAN:ovlen:unsupportedLayout",
                  "Reading YCbCr and JPEG-compressed images is not supported yet.");
  } else if (info.isTiled) {
    closeAndRaise(info, "ZELVAN:ovlen:unsupportedLayout",
                  "Reading tiled images is not supported yet.");
  } else if (info.planarConfig == PLANARCONFIG_CONTIG) {
    image = readStrippedContig(info, *region);
  } else {
    image = readStrippedSeparate(info, *region);
  }
  zuFree(region);
  return image;
}
