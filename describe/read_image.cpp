#include "describe/read_image.h"

#include <cstring>

#include "readers/rgba_readers.h"
#include "readers/strip_readers.h"
#include "readers/tile_readers.h"

namespace {

// The general reader's result of a whole image whose fast path declined (a
// scanline that does not decode, a scratch buffer it could not have), as the
// fast path gives it: the same bits in the whole-image class, MinIsWhite
// bytes as stored. So the class of a whole-image read, which the description
// reports, never depends on whether a strip of the file is damaged.
zuArray* asWholeImageResult(zuArray* image, const ImageInfo& info) {
  const zuClassID whole = wholeImageClassOf(info);
  const bool invert = info.photometric == PHOTOMETRIC_MINISWHITE && info.bitsPerSample == 8;
  if (zuGetClassID(image) == whole && !invert) return image;
  const size_t count = zuGetNumberOfElements(image);
  zuArray* result = zuCreateUninitNumericArray(zuGetNumberOfDimensions_730(image),
                                               image->get_dimensions(), whole, zuReal);
  if (invert) {
    const uint8_t* from = static_cast<const uint8_t*>(zuGetData(image));
    uint8_t* to = static_cast<uint8_t*>(zuGetData(result));
    for (size_t i = 0; i < count; ++i) to[i] = static_cast<uint8_t>(255 - from[i]);
  } else if (count) {
    std::memcpy(zuGetData(result), zuGetData(image), count * zuElementSizeOfClass(whole));
  }
  zuDestroyArray(image);
  return result;
}

zuArray* readStripped(const ImageInfo& info, const PixelRegion& region) {
  if (zuArray* whole = tryWholeStrippedFastPath(info, region)) return whole;
  const bool contig = info.planarConfig == PLANARCONFIG_CONTIG;
  zuArray* image =
      contig ? readStrippedContigGeneral(info, region) : readStrippedSeparateGeneral(info, region);
  if (isWholeImage(region, info) && keepsStoredBits(info)) {
    image = asWholeImageResult(image, info);
  }
  return image;
}

}  // namespace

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
  } else {
    image = readStripped(info, *region);
  }
  zuFree(region);
  return image;
}
