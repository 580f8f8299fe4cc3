// The general readers of strips and tiles: one block loop decodes each strip
// or tile that the region touches once (once per plane for separate planes)
// and places the region's samples in it through one placement rule.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

zuArray* readStrippedContig(const ImageInfo& info, const PixelRegion& region);
zuArray* readStrippedSeparate(const ImageInfo& info, const PixelRegion& region);
zuArray* readTiledContig(const ImageInfo& info, const PixelRegion& region);
zuArray* readTiledSeparate(const ImageInfo& info, const PixelRegion& region);

// The same read on several threads (threads as the request gives it: 0 for
// every online CPU), each decoding a band of the strips or tiles with its own
// handle and buffer. Null when the read runs on one thread instead: too
// small to gain, a compression whose strips depend on each other, no memory
// for a second buffer, or a strip or tile that failed to decode on any
// thread (the read on one thread then decides what its buffer holds).
zuArray* readBlocksOnThreads(const ImageInfo& info, const PixelRegion& region, uint32_t threads);
