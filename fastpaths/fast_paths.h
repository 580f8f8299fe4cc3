// Whole-image readers for the requests the route sends them: the whole image
// at full resolution, in the layouts each names. Each takes the description
// (its handle included) and returns the complete image result in the
// description's whole-image class, or null when it gives up at run time (no
// scratch memory, a scanline that does not decode); the general reader then
// reads the image. Giving up destroys whatever had been created, so a
// declined read never holds two images.
#pragma once

#include "describe/image_info.h"

// One sample per pixel, stripped: integer samples of 1 to 16 bits and 32-bit
// floating point.
zuArray* readWholeStrippedSingle(const ImageInfo& info);

// Several samples per pixel, stripped, 8 or 16 bits, either planar layout;
// the samples are stored as read.
zuArray* readWholeStrippedMulti(const ImageInfo& info);

// Tiled with contiguous samples: 8-bit and 32-bit floating-point images.
zuArray* readWholeTiledContig(const ImageInfo& info);
