// Reads over HTTP fetch the bytes a read will take before it decodes them.
#pragma once

#include "describe/image_info.h"
#include "describe/read_plan.h"
#include "gateway/tiff_file.h"

// Starts fetching the plan's ranges of a file read over HTTP, on the
// connections the environment allows; nothing for a file on the disk.
void fetchAheadOfRead(TiffFile& file, const ImageInfo& info, const ReadPlan& plan);
