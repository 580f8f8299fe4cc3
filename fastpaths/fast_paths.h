// Whole-image readers for the requests the route sends them: the whole image
// at full resolution, in the layouts each names. Each takes the description
// (its handle included) and returns the complete image result in the
// description's whole-image class and the order asked for, or null when it gives up at run time (no
// scratch memory, a scanline that does not decode); the general reader then
// reads the image. Giving up destroys whatever had been created, so a
// declined read never holds two images.
#pragma once

#include "describe/image_info.h"
#include "region/result_order.h"

// One sample per pixel, stripped: integer samples of 1 to 16 bits and 32-bit
// floating point.
zuArray* readWholeStrippedSingle(const ImageInfo& info, ResultOrder order);

// Several samples per pixel, stripped, 8 or 16 bits, either planar layout;
// the samples are stored as read.
zuArray* readWholeStrippedMulti(const ImageInfo& info, ResultOrder order);

// Tiled with contiguous samples: 8-bit and 32-bit floating-point images.
zuArray* readWholeTiledContig(const ImageInfo& info, ResultOrder order);

// The same reads on several threads (0: every online CPU), each reading a
// band of the image with its own handle and buffers. Null when the read runs
// on one thread instead: too small to gain, a compression whose strips or
// tiles depend on each other, no memory for a second set of buffers, or a
// scanline, strip or tile that failed to decode on any thread.
zuArray* readWholeStrippedSingleOnThreads(const ImageInfo& info, ResultOrder order,
                                          uint32_t threads);
zuArray* readWholeStrippedMultiOnThreads(const ImageInfo& info, ResultOrder order,
                                         uint32_t threads);
zuArray* readWholeTiledContigOnThreads(const ImageInfo& info, ResultOrder order, uint32_t threads);
