/*
 * Chooses a route in two steps, from the description and the region alone. generalReaderOf names
 * the reader that fits the layout, and routeRequest replaces it with a fast path when the whole
 * image is wanted and the matching check accepts the image. Those checks compare the sizes
 * libtiff's layout should have with the ones in the description, so that a short scanline or tile
 * goes to the general reader.
 */
#include "plan/read_route.h"

namespace {

// One sample per pixel, stripped: integer samples of 1 to 16 bits and 32-bit
// floating point. Floating-point samples are never inverted, so a MinIsWhite
// float image is left to the general reader, which stores it as read.
bool wholeSingleReads(const ImageInfo& info) {
  const uint16_t bits = info.bitsPerSample;
  if (info.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32 || info.photometric == PHOTOMETRIC_MINISWHITE) return false;
  } else if (bits == 0 || bits > 16) {
    return false;
  }
  // Rounds a line up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2. Widening the width
  // first keeps the product from wrapping at 32 bits.
  return info.scanlineBytes >= (uint64_t(info.width) * bits + 7) / 8;
}

// Several 8- or 16-bit samples per pixel, stripped, either planar layout.
bool wholeMultiReads(const ImageInfo& info) {
  const uint16_t bits = info.bitsPerSample;
  if ((bits != 8 && bits != 16) || info.samplesPerPixel == 0) return false;
  // A separate plane's line holds one sample per pixel: 100 pixels of three 16-bit samples need
  // 200 bytes there, 600 when contiguous.
  const uint64_t samplesPerLine = info.planarConfig == PLANARCONFIG_SEPARATE
                                      ? uint64_t(info.width)
                                      : uint64_t(info.width) * info.samplesPerPixel;
  return info.scanlineBytes >= samplesPerLine * (bits / 8);
}

// Contiguous tiles of 8-bit or 32-bit floating-point samples, whose tile
// buffer holds whole pixels of interleaved samples.
bool wholeTiledReads(const ImageInfo& info) {
  const BlockGrid& g = info.tiles;
  const bool float32 = info.bitsPerSample == 32 && info.sampleFormat == SAMPLEFORMAT_IEEEFP;
  if (info.bitsPerSample != 8 && !float32) return false;
  if (g.width == 0 || g.length == 0 || info.width == 0 || info.height == 0) return false;
  uint64_t needed = 0;
  const uint64_t pixels = uint64_t(g.width) * g.length;
  // Two 32-bit sides multiply within 64 bits, but the bytes per pixel can push the product past
  // them. A wrapped product would look small and pass the comparison below.
  if (__builtin_mul_overflow(pixels, uint64_t(info.samplesPerPixel) * (info.bitsPerSample / 8),
                             &needed)) {
    return false;
  }
  return g.bytes >= needed;
}

}  // namespace

ReadRoute generalReaderOf(const ImageInfo& info) {
  // Decided before the planar layout, which makes no difference to the route of a colour-converted
  // image.
  if (info.colourConverted) return info.isTiled ? ReadRoute::rgbaTiled : ReadRoute::rgbaStripped;
  const bool separate = info.planarConfig == PLANARCONFIG_SEPARATE;
  if (info.isTiled) return separate ? ReadRoute::tiledSeparate : ReadRoute::tiledContig;
  return separate ? ReadRoute::strippedSeparate : ReadRoute::strippedContig;
}

ReadRoute routeRequest(const ImageInfo& info, const PixelRegion& region) {
  const ReadRoute general = generalReaderOf(info);
  if (!isWholeImage(region, info.width, info.height)) return general;
  switch (general) {
    case ReadRoute::strippedContig:
    case ReadRoute::strippedSeparate:
      // With one sample per pixel both planar layouts store the same lines, so they share a check.
      // An image that fails it is not offered to the multi-sample path.
      if (info.samplesPerPixel == 1) {
        return wholeSingleReads(info) ? ReadRoute::wholeStrippedSingle : general;
      }
      return wholeMultiReads(info) ? ReadRoute::wholeStrippedMulti : general;
    case ReadRoute::tiledContig:
      return wholeTiledReads(info) ? ReadRoute::wholeTiledContig : general;
    // Separate tiles and colour-converted images have no fast path, even for the whole image.
    default:
      return general;
  }
}

bool isFastPath(ReadRoute route) {
  return route == ReadRoute::wholeStrippedSingle || route == ReadRoute::wholeStrippedMulti ||
         route == ReadRoute::wholeTiledContig;
}

const char* routeName(ReadRoute route) {
  switch (route) {
    case ReadRoute::wholeStrippedSingle:
      return "wholeStrippedSingle";
    case ReadRoute::wholeStrippedMulti:
      return "wholeStrippedMulti";
    case ReadRoute::wholeTiledContig:
      return "wholeTiledContig";
    case ReadRoute::strippedContig:
      return "strippedContig";
    case ReadRoute::strippedSeparate:
      return "strippedSeparate";
    case ReadRoute::tiledContig:
      return "tiledContig";
    case ReadRoute::tiledSeparate:
      return "tiledSeparate";
    case ReadRoute::rgbaStripped:
      return "rgbaStripped";
    case ReadRoute::rgbaTiled:
      return "rgbaTiled";
  }
  // Reached only by a value that is none of the routes above.
  return "";
}
