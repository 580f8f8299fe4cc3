// Validation, the class of the image result, and the dispatch to the one
// reader the route names.
#pragma once

#include "describe/image_info.h"
#include "describe/read_route.h"
#include "region/pixel_region.h"

// Parses the region, validates, runs the routed reader and returns its image
// result.
zuArray* readImage(const ImageInfo& info, const zuArray* pixelRegion);

// Runs the reader of the route; a fast path that gives up hands the request
// to the general reader of the layout.
zuArray* readRoutedImage(ReadRoute route, const ImageInfo& info, const PixelRegion& region);

// Refuses what no reader can read; issues the warnings.
void validateImageInfo(const ImageInfo& info);

// YCbCr and JPEG-compressed images go through libtiff's RGBA interface.
bool needsRgbaReader(const ImageInfo& info);

// The class code of a region read of the general readers; zuClassUnknown when
// no class fits.
zuClassID outputClassOf(const ImageInfo& info);

// The class of a read of the whole image at increment 1. The whole-image
// stripped reader of several 8- or 16-bit samples keeps the stored bits: a
// signed class for every sample format but unsigned, MinIsWhite samples not
// inverted. Everything else reads as a region does. When that reader gives
// up (a strip that does not decode), the general reader takes over as if it
// had never been tried, so a damaged file reads in the region class.
zuClassID wholeImageClassOf(const ImageInfo& info);

// The image result of the general readers: [outRows, outCols, samplesPerPixel],
// elements not initialised.
zuArray* allocateImageResult(const PixelRegion& region, const ImageInfo& info);
