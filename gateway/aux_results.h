// The two small results every request returns besides the image.
#pragma once

#include "describe/image_info.h"
#include "describe/read_plan.h"

// The directory's colormap as uint16 [n, 3] (red, green, blue columns), or
// an empty double matrix when the directory has none (with a warning for a
// palette image).
zuArray* buildColormapResult(TIFF* tif, const ImageInfo& info);

// A 1 × 1 struct whose field "Photo" holds the photometric interpretation,
// NaN when it could not be read; where the request asks, a second field
// "halfFloats" (logical) says whether the 16-bit integer samples of the
// result are the bits of IEEE half floats, as the plan says.
zuArray* buildInfoResult(const ImageInfo& info, const ReadPlan& plan, bool withHalfFloats);

// How many entries per colour libtiff holds for a colormap of this depth:
// 2^bits, and none above 24 bits, where libtiff ignores the tag.
uint64_t colormapEntryCount(uint16_t bitsPerSample);
