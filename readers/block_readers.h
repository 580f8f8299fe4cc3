// The general reader of strips and tiles, in either planar layout: one walk
// decodes each strip or tile the region touches once (once per plane for
// separate planes) and places the region's samples in it through one
// placement rule.
#pragma once

#include <tiffio.h>

#include "describe/image_info.h"
#include "describe/read_plan.h"
#include "parallel/worker_count.h"
#include "parallel/worker_handles.h"

zuArray* readBlocks(TIFF* tif, const ImageInfo& info, const ReadPlan& plan);

// The same read on the plan's workers, each taking chunks of the visits with
// its own handle and buffers. Null when the read runs on one thread instead:
// no memory for a second buffer, or a strip or tile that failed to decode on
// any worker (the read on one thread then decides what its buffer holds).
// The calling handle is left alone: each worker opens its own.
zuArray* readBlocksOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                             const HandleOpener& opener);

// The strips or tiles the read decodes, and their decoded bytes.
ReadLoad blockReadLoad(const ImageInfo& info, const PixelRegion& region);
