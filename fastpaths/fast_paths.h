// Whole-image readers for the requests the plan routes to them: the whole
// image at full resolution, in the layouts each names. Each returns the
// complete image result of the plan, or null when it gives up at run time
// (no scratch memory, a scanline that does not decode); the general reader
// then reads the image. Giving up destroys whatever had been created, so a
// declined read never holds two images.
#pragma once

#include <tiffio.h>

#include "describe/image_info.h"
#include "describe/read_plan.h"
#include "parallel/worker_count.h"
#include "parallel/worker_handles.h"

// One sample per pixel, stripped: integer samples of 1 to 16 bits and 32-bit
// floating point.
zuArray* readWholeStrippedSingle(TIFF* tif, const ImageInfo& info, const ReadPlan& plan);

// Several samples per pixel, stripped, 8 or 16 bits, either planar layout;
// the samples are stored as read.
zuArray* readWholeStrippedMulti(TIFF* tif, const ImageInfo& info, const ReadPlan& plan);

// Tiled with contiguous samples: 8-bit and 32-bit floating-point images.
zuArray* readWholeTiledContig(TIFF* tif, const ImageInfo& info, const ReadPlan& plan);

// The same reads on the plan's workers, each taking chunks of the strips or
// tiles with its own handle and buffers. Null when the read runs on one
// thread instead: no memory for a second set of buffers, or a scanline,
// strip or tile that failed to decode on any worker. They take the calling
// handle as every threaded reader does, and leave it alone: each worker opens
// its own.
zuArray* readWholeStrippedSingleOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                                          const HandleOpener& opener);
zuArray* readWholeStrippedMultiOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                                         const HandleOpener& opener);
zuArray* readWholeTiledContigOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                                       const HandleOpener& opener);

// The strips of a stripped image; the tiles of a tiled one (the region of
// these reads is the whole image).
ReadLoad wholeStrippedLoad(const ImageInfo& info, const PixelRegion&);
ReadLoad wholeTiledLoad(const ImageInfo& info, const PixelRegion&);
