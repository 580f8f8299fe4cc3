// The readers of each route, and the read of a plan: on the plan's workers
// first, then on the calling thread, then, where a whole-image route gives
// up, by the general reader of the layout.
#pragma once

#include <tiffio.h>

#include "describe/image_info.h"
#include "describe/read_plan.h"
#include "parallel/worker_count.h"
#include "parallel/worker_handles.h"

// The pieces a read of the route decodes, for its worker count.
ReadLoad readLoadOf(ReadRoute route, const ImageInfo& info, const PixelRegion& region);

// Reads the plan with the calling handle tif; workers open their handles
// through the opener. A read on workers that cannot be had, or that meets a
// strip or tile that does not decode, is read again on the calling thread
// alone, from the start.
zuArray* readPlanned(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                     const HandleOpener& opener);
