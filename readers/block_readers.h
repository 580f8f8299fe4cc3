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
