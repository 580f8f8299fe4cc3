// Which reader reads a request: decided once, from the description and the
// parsed region, before any pixel is read. A fast path that is routed may
// still give up at run time (no scratch memory, a scanline that does not
// decode); its request then goes to the general reader of its layout, as if
// the fast path had never been tried.
#pragma once

#include "describe/image_info.h"
#include "describe/read_plan.h"

// The reader for the region of the image info describes.
ReadRoute routeRequest(const ImageInfo& info, const PixelRegion& region);

// The general reader of the image's layout: what reads a request whose fast
// path gives up, and every request that has none.
ReadRoute generalReaderOf(const ImageInfo& info);

bool isFastPath(ReadRoute route);

// The route's name as the describe entry reports it ("wholeStrippedMulti").
const char* routeName(ReadRoute route);
