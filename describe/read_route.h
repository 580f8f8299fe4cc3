// Which reader reads a request: decided once, from the description and the
// parsed region, before any pixel is read. A fast path that is routed may
// still give up at run time (no scratch memory, a scanline that does not
// decode); its request then goes to the general reader of its layout, as if
// the fast path had never been tried.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

enum class ReadRoute {
  wholeStrippedSingle,  // whole image, one sample, stripped
  wholeStrippedMulti,   // whole image, several 8- or 16-bit samples, stripped
  wholeTiledContig,     // whole image, contiguous tiles of 8-bit or 32-bit float samples
  strippedContig,
  strippedSeparate,
  tiledContig,
  tiledSeparate,
  rgbaStripped,  // colour-converted by libtiff (YCbCr, JPEG)
  rgbaTiled,
};

// The reader for the region of the image info describes.
ReadRoute routeRequest(const ImageInfo& info, const PixelRegion& region);

// The general reader of the image's layout: what reads a request whose fast
// path gives up, and every request that has none.
ReadRoute generalReaderOf(const ImageInfo& info);

bool isFastPath(ReadRoute route);

// The route's name as the describe entry reports it ("wholeStrippedMulti").
const char* routeName(ReadRoute route);
