// Validation, the class of the image result, and the dispatch to the one
// reader the route names.
#pragma once

#include "describe/image_info.h"
#include "describe/read_route.h"
#include "region/pixel_region.h"

// Parses the region, validates, runs the routed reader and returns its image
// result. `threads` is what the request asks for: 1 (also when it says
// nothing) reads on the calling thread alone, 0 on every online CPU, N on at
// most N; every count gives the same result. `order` is that of the result's
// elements; both orders hold the same elements.
zuArray* readImage(const ImageInfo& info, const zuArray* pixelRegion, uint32_t threads = 1,
                   ResultOrder order = ResultOrder::columnMajor);

// Runs the reader of the route; a fast path that gives up hands the request
// to the general reader of the layout. A read on several threads that cannot
// be had, or that meets a strip or tile that does not decode, is read again
// on the calling thread alone, from the start.
zuArray* readRoutedImage(ReadRoute route, const ImageInfo& info, const PixelRegion& region,
                         uint32_t threads = 1);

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

// A result of rows × cols × planes elements of the class in the order (its
// dimensions as resultDimsOf gives them), elements not initialised.
zuArray* createResultArray(size_t rows, size_t cols, size_t planes, zuClassID classId,
                           ResultOrder order);

// The image result of the general readers: outRows × outCols ×
// samplesPerPixel in the region's order.
zuArray* allocateImageResult(const PixelRegion& region, const ImageInfo& info);
