// Readers of YCbCr and JPEG-compressed images: libtiff decodes and
// colour-converts each strip or tile into packed RGBA words, and the region's
// pixels are copied out as uint8 planes (red, green, blue, alpha; at most 4).
#pragma once

#include <tiffio.h>

#include "describe/image_info.h"
#include "describe/read_plan.h"
#include "parallel/worker_count.h"
#include "parallel/worker_handles.h"

// Walks the strips or tiles the region touches, decoding each once.
zuArray* readRaster(TIFF* tif, const ImageInfo& info, const ReadPlan& plan);

// The same read on the plan's workers; null when it runs on one thread
// instead (see readBlocksOnWorkers). tif is the calling handle.
zuArray* readRasterOnWorkers(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                             const HandleOpener& opener);

// The strips or tiles the read decodes, and their raster bytes.
ReadLoad rasterReadLoad(const ImageInfo& info, const PixelRegion& region);

// Region pixels of a decoded raster: `rows` region rows of `cols` region
// pixels, each pixel a packed word (red in the low byte).
struct RasterBlock {
  const uint8_t* firstPixel;  // the first region pixel of the first region row
  ptrdiff_t rowStep;          // bytes to the next region row (rasters are bottom-up)
  size_t rows;
  size_t cols;
  size_t colIncr;         // words between region pixels of a row
  size_t planes;          // bytes of each word kept: min(samplesPerPixel, 4)
  size_t pixelBytes = 4;  // 3: the pixels are red, green and blue bytes instead
};

// JPEG-compressed YCbCr images of three 8-bit samples, contiguous: libtiff's
// RGBA reading has libjpeg convert them to RGB, then packs every pixel into a
// word and turns each tile or strip upside down. Asking libjpeg for RGB
// directly (JPEGCOLORMODE_RGB) gives the same bytes, top-down and three to a
// pixel, without those two passes. True when the handle now decodes so.
bool decodeJpegAsRgb(const ImageInfo& info, TIFF* tif);

// Places the block's bytes as planes 0 .. planes-1 of the result, from the
// element at dst (its first row and column in plane 0), the result's
// elements lying as the layout says.
void placeRasterBlock(const RasterBlock& b, uint8_t* dst, const ResultLayout& layout);
