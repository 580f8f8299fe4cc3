// The one place where a read is planned: from the description, the region and
// the request's options, every choice the readers take.
#pragma once

#include "describe/image_info.h"
#include "describe/read_plan.h"

// The plan of a read of the region; its route as routeRequest gives it.
ReadPlan makeReadPlan(const ImageInfo& info, const PixelRegion& region, const ReadOptions& options);

// The plan of the same read by the general reader of the layout, on the
// calling thread: what reads the request when the plan's whole-image route
// gives up at run time.
ReadPlan fallbackPlanOf(const ImageInfo& info, const ReadPlan& plan);

// The class of a read of the whole image at increment 1.
zuClassID wholeImageClassOf(const ImageInfo& info);
