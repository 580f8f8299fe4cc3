// The route names the one reader of a request from the description and the
// region alone: a table of descriptions, each with the reader its whole
// image goes to and the reader of a region of it.
#include "plan/read_route.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fields up to shortBy are turned into an ImageInfo by describe; the last two are the routes
// expected for it.
struct RouteCase {
  const char* name;
  uint16_t spp;
  uint16_t bits;
  uint16_t format;
  uint16_t photometric;
  uint16_t planar;
  uint32_t tile;         // 0: stripped; else square tiles of this size
  // Makes the stated size disagree with the one computed from width, samples and depth. The fast
  // paths need the two to agree, so a single byte sends the whole image to the general reader.
  uint64_t shortBy = 0;  // bytes the scanline or tile size lacks
  ReadRoute whole;       // the whole image at increment 1
  // Also the general reader of the description. Where it equals whole, the image has no fast path.
  ReadRoute region;      // any other region
};

constexpr uint16_t kUint = SAMPLEFORMAT_UINT;
constexpr uint16_t kInt = SAMPLEFORMAT_INT;
constexpr uint16_t kFloat = SAMPLEFORMAT_IEEEFP;
constexpr uint16_t kGray = PHOTOMETRIC_MINISBLACK;
constexpr uint16_t kWhite = PHOTOMETRIC_MINISWHITE;
constexpr uint16_t kRgb = PHOTOMETRIC_RGB;
constexpr uint16_t kContig = PLANARCONFIG_CONTIG;
constexpr uint16_t kSeparate = PLANARCONFIG_SEPARATE;
using R = ReadRoute;

// Cases on both sides of each limit. Whole stripped images have a fast path for one sample of 1,
// 4, 8, 12 or 16 bits or a 32-bit float, and for several samples of 8 or 16 bits; whole contiguous
// tiles for 8 bits or 32-bit floats. Depths 0, 17, 32 as integers and 64 go to the general reader.
const RouteCase kCases[] = {
    {"gray1", 1, 1, kUint, kWhite, kContig, 0, 0, R::wholeStrippedSingle, R::strippedContig},
    {"gray4", 1, 4, kUint, kGray, kContig, 0, 0, R::wholeStrippedSingle, R::strippedContig},
    {"gray8_minIsWhite", 1, 8, kUint, kWhite, kContig, 0, 0, R::wholeStrippedSingle,
     R::strippedContig},
    {"gray12_signed", 1, 12, kInt, kGray, kContig, 0, 0, R::wholeStrippedSingle, R::strippedContig},
    {"gray16_one_plane_separate", 1, 16, kUint, kGray, kSeparate, 0, 0, R::wholeStrippedSingle,
     R::strippedSeparate},
    {"gray0", 1, 0, kUint, kGray, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"gray17", 1, 17, kUint, kGray, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"gray32_int", 1, 32, kInt, kGray, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"gray64", 1, 64, kUint, kGray, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"float16", 1, 16, kFloat, kGray, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"float32", 1, 32, kFloat, kGray, kContig, 0, 0, R::wholeStrippedSingle, R::strippedContig},
    // Floats are never inverted: the general reader stores them as read.
    {"float32_minIsWhite", 1, 32, kFloat, kWhite, kContig, 0, 0, R::strippedContig,
     R::strippedContig},
    {"gray8_short_scanline", 1, 8, kUint, kGray, kContig, 0, 1, R::strippedContig,
     R::strippedContig},
    {"rgb8", 3, 8, kUint, kRgb, kContig, 0, 0, R::wholeStrippedMulti, R::strippedContig},
    {"rgb16_separate", 3, 16, kUint, kRgb, kSeparate, 0, 0, R::wholeStrippedMulti,
     R::strippedSeparate},
    {"two8_signed", 2, 8, kInt, kGray, kContig, 0, 0, R::wholeStrippedMulti, R::strippedContig},
    {"five16", 5, 16, kUint, kGray, kContig, 0, 0, R::wholeStrippedMulti, R::strippedContig},
    {"rgb4", 3, 4, kUint, kRgb, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"rgb32", 3, 32, kUint, kRgb, kContig, 0, 0, R::strippedContig, R::strippedContig},
    {"rgb8_short_scanline", 3, 8, kUint, kRgb, kContig, 0, 1, R::strippedContig, R::strippedContig},
    {"tiles8", 1, 8, kUint, kGray, kContig, 16, 0, R::wholeTiledContig, R::tiledContig},
    {"tiles_rgb8_minIsWhite", 3, 8, kInt, kWhite, kContig, 16, 0, R::wholeTiledContig,
     R::tiledContig},
    {"tiles_float32", 4, 32, kFloat, kGray, kContig, 16, 0, R::wholeTiledContig, R::tiledContig},
    {"tiles16", 1, 16, kUint, kGray, kContig, 16, 0, R::tiledContig, R::tiledContig},
    {"tiles_int32", 1, 32, kInt, kGray, kContig, 16, 0, R::tiledContig, R::tiledContig},
    {"tiles1", 1, 1, kUint, kGray, kContig, 16, 0, R::tiledContig, R::tiledContig},
    {"tiles8_short", 1, 8, kUint, kGray, kContig, 16, 1, R::tiledContig, R::tiledContig},
    {"tiles8_separate", 3, 8, kUint, kRgb, kSeparate, 16, 0, R::tiledSeparate, R::tiledSeparate},
    {"ycbcr_strips", 3, 8, kUint, PHOTOMETRIC_YCBCR, kContig, 0, 0, R::rgbaStripped,
     R::rgbaStripped},
    {"ycbcr_tiles", 3, 8, kUint, PHOTOMETRIC_YCBCR, kContig, 16, 0, R::rgbaTiled, R::rgbaTiled},
};

// Builds a description whose sizes agree with each other, apart from shortBy. Width 37 is no
// multiple of 8 or 16, so packed rows end inside a byte and the last tiles are only partly filled.
ImageInfo describe(const RouteCase& c) {
  ImageInfo info{};
  info.width = 37;
  info.height = 21;
  info.depth = 1;
  info.samplesPerPixel = c.spp;
  info.bitsPerSample = c.bits;
  info.sampleFormat = c.format;
  info.photometric = c.photometric;
  info.planarConfig = c.planar;
  info.compression = COMPRESSION_NONE;
  // Set for YCbCr alone, which is what the two rgba routes in the table go with.
  info.colourConverted = c.photometric == PHOTOMETRIC_YCBCR;
  // With separate planes a row holds one sample per pixel, with contiguous ones all of them: 37 or
  // 111 samples for three-sample images.
  const uint64_t samplesPerLine = c.planar == kSeparate ? info.width : info.width * c.spp;
  if (c.tile) {
    info.isTiled = true;
    info.tiles.width = info.tiles.length = c.tile;
    // Rounded up to whole bytes: 16 pixels of three 8-bit samples take 48 bytes, 16 pixels of 1
    // bit take 2.
    info.tiles.rowBytes = (uint64_t(c.tile) * c.spp * c.bits + 7) / 8;
    info.tiles.bytes = info.tiles.rowBytes * c.tile - c.shortBy;
  } else {
    info.rowsPerStrip = 4;
    // The 37 pixels of gray1 take (37 + 7) / 8 = 5 bytes, those of gray12_signed 451 / 8 = 56.
    info.stripRowBytes = (samplesPerLine * c.bits + 7) / 8;
    // Only the scanline size is shortened; the row size computed from the layout stays right, so
    // the two differ.
    info.scanlineBytes = info.stripRowBytes - c.shortBy;
    info.stripBytes = info.stripRowBytes * info.rowsPerStrip;
  }
  return info;
}

// Starts from the whole image and changes one thing at a time. The increments must not be 0, since
// the output size is divided by them, and colStart must not pass colStop.
PixelRegion regionOf(const ImageInfo& info, uint32_t rowIncr, uint32_t colIncr, uint32_t colStart) {
  PixelRegion r = wholeImageRegion(info.width, info.height);
  r.rowIncr = rowIncr;
  r.colIncr = colIncr;
  r.colStart = colStart;
  // The stop is the last index itself, hence the + 1: 21 rows by 2 give 20 / 2 + 1 = 11, 37
  // columns by 2 give 19, and 37 columns from column 1 give 36.
  r.outRows = (r.rowStop - r.rowStart) / rowIncr + 1;
  r.outCols = (r.colStop - r.colStart) / colIncr + 1;
  return r;
}

TEST(ReadRoute, NamesTheReaderOfEachDescriptionAndRegion) {
  for (const RouteCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ImageInfo info = describe(c);
    // Compared as strings, so that the text counts and not the pointer, and a mismatch prints the
    // names of both readers.
    EXPECT_EQ(routeName(routeRequest(info, wholeImageRegion(info.width, info.height))),
              std::string(routeName(c.whole)));
    // Every other region, however close to the whole image, goes to the
    // general reader, which is also where a fast path that gives up sends it.
    for (const PixelRegion& region :
         {regionOf(info, 2, 1, 0), regionOf(info, 1, 2, 0), regionOf(info, 1, 1, 1)}) {
      EXPECT_EQ(routeName(routeRequest(info, region)), std::string(routeName(c.region)));
    }
    EXPECT_EQ(generalReaderOf(info), c.region);
    // A route is fast exactly when the whole image does not go where its regions go; for gray0 or
    // YCbCr both are the same, and isFastPath must say no.
    EXPECT_EQ(isFastPath(c.whole), c.whole != c.region);
  }
}

}  // namespace
