#include "describe/read_route.h"

#include "base/scratch_buffer.h"
#include "describe/read_image.h"
#include "region/tile_geometry.h"

// The fast paths read the tags they need themselves; the guards below are
// the ones they apply before reading a pixel, on the same values the
// description holds. What they can only find out while reading (scratch
// memory, a scanline that does not decode) is not foreseen here.
namespace {

uint64_t scanlineBytes(const ImageInfo& info) {
  return static_cast<uint64_t>(TIFFScanlineSize64(info.tif));
}

// One sample per pixel: integer samples of 1 to 16 bits and 32-bit floating
// point, not MinIsWhite floating point (never inverted, left to the general
// reader), and scanlines that hold a whole row of packed samples.
bool takesWholeStrippedSingle(const ImageInfo& info) {
  const uint16_t bits = info.bitsPerSample;
  if (info.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32 || info.photometric == PHOTOMETRIC_MINISWHITE) return false;
  } else if (bits == 0 || bits > 16) {
    return false;
  }
  return scanlineBytes(info) >= (uint64_t(info.width) * bits + 7) / 8;
}

// Several 8- or 16-bit samples, with scanlines that hold a row of them (one
// plane's for separate planes).
bool takesWholeStrippedMulti(const ImageInfo& info) {
  if (info.bitsPerSample != 8 && info.bitsPerSample != 16) return false;
  if (info.samplesPerPixel == 0) return false;
  const uint64_t samplesPerLine = info.planarConfig == PLANARCONFIG_SEPARATE
                                      ? info.width
                                      : uint64_t(info.width) * info.samplesPerPixel;
  return scanlineBytes(info) >= samplesPerLine * (info.bitsPerSample / 8);
}

// 8-bit or 32-bit floating-point samples in tiles of a usable size whose
// buffer holds whole pixels of interleaved samples.
bool takesWholeTiledContig(const ImageInfo& info) {
  const bool floatSamples = info.bitsPerSample == 32 && info.sampleFormat == SAMPLEFORMAT_IEEEFP;
  if (info.bitsPerSample != 8 && !floatSamples) return false;
  if (info.width == 0 || info.height == 0) return false;
  TileGeometry* g = readTileGeometry(info.tif);
  bool fits = false;
  if (g->tileWidth != 0 && g->tileLength != 0) {
    const size_t pixels = bufferBytes(g->tileWidth, g->tileLength);
    fits = g->tileBytes >= bufferBytes(pixels, info.samplesPerPixel, floatSamples ? 4 : 1);
  }
  zuFree(g);
  return fits;
}

}  // namespace

ReadRoute generalReaderOf(const ImageInfo& info) {
  const bool contig = info.planarConfig == PLANARCONFIG_CONTIG;
  if (needsRgbaReader(info)) return info.isTiled ? ReadRoute::rgbaTiled : ReadRoute::rgbaStripped;
  if (info.isTiled) return contig ? ReadRoute::tiledContig : ReadRoute::tiledSeparate;
  return contig ? ReadRoute::strippedContig : ReadRoute::strippedSeparate;
}

ReadRoute routeRequest(const ImageInfo& info, const PixelRegion& region) {
  const ReadRoute general = generalReaderOf(info);
  if (!isWholeImage(region, info)) return general;
  switch (general) {
    case ReadRoute::strippedContig:
    case ReadRoute::strippedSeparate:
      if (info.bitsPerSample > 32) return general;
      if (info.samplesPerPixel == 1) {
        return takesWholeStrippedSingle(info) ? ReadRoute::wholeStrippedSingle : general;
      }
      return takesWholeStrippedMulti(info) ? ReadRoute::wholeStrippedMulti : general;
    case ReadRoute::tiledContig:
      return takesWholeTiledContig(info) ? ReadRoute::wholeTiledContig : general;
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
  return "unknown";
}
