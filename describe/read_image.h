// Validation, the class of the image result, and the dispatch to the one
// reader that can read the image.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

// Parses the region, validates, calls one reader and returns its image result.
zuArray* readImage(ImageInfo& info, const zuArray* pixelRegion);

// Refuses what no reader can read (file closed first); issues the warnings.
void validateImageInfo(const ImageInfo& info);

// YCbCr and JPEG-compressed images go through libtiff's RGBA interface.
bool needsRgbaReader(const ImageInfo& info);

// The class code of the image result; zuClassUnknown when no class fits.
zuClassID outputClassOf(const ImageInfo& info);

// The class of a read of the whole image at increment 1. The whole-image
// stripped readers of several 8- or 16-bit samples keep the stored bits: a
// signed class for every sample format but unsigned, MinIsWhite samples not
// inverted. Everything else reads as a region does. When such a reader gives
// up (a strip that does not decode), the general reader takes over as if it
// had never been tried, so a damaged file reads in the region class.
zuClassID wholeImageClassOf(const ImageInfo& info);
bool keepsStoredBits(const ImageInfo& info);

// The image result of the general readers: [outRows, outCols, samplesPerPixel],
// elements not initialised.
zuArray* allocateImageResult(const PixelRegion& region, const ImageInfo& info);

// Bytes of one row of a strip as the strip readers address it: all samples of
// a pixel for contiguous planes, one sample for separate planes.
uint64_t stripRowBytes(const ImageInfo& info);
