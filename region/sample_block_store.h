// Typed kernels that place a block of region rows taken straight from a
// decoded strip: every result column receives a run of consecutive elements,
// instead of one store per row an output column apart. Only for samples that
// are whole bytes (8, 16, 32 and 64 bits); other depths go row by row.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

struct SampleBlock {
  const uint8_t* src;     // the block's first row, at its first region sample
  size_t srcRowStride;    // elements between the block's rows
  size_t srcColStride;    // elements between region columns in a row
  size_t rows;            // region rows in the block
  size_t cols;            // region columns
  size_t planes;          // sample planes taken from the row (contiguous: spp)
  void* out;              // the result's elements
  size_t outFirst;        // element of (first row, first column, first plane)
  size_t outColStride;    // outRows
  size_t outPlaneStride;  // outRows × outCols
};

typedef void (*SampleBlockStoreFn)(const SampleBlock& block);

// The block of `rows` region rows and `cols` region columns whose first row
// starts at rowStart (rows rowBytes long) and whose first column is column
// firstCol of that row, placed at (outRow, outCol, plane) of the result.
// `planes` is samplesPerPixel for contiguous rows, 1 for one separate plane.
SampleBlock regionBlock(const uint8_t* rowStart, uint64_t rowBytes, uint64_t firstCol, size_t rows,
                        size_t cols, size_t planes, size_t outRow, size_t outCol, uint16_t plane,
                        zuArray* result, const ImageInfo& info, const PixelRegion& region);

// The kernel for the image's depth and photometric, or null where rows must
// be placed one by one.
SampleBlockStoreFn sampleBlockStoreFor(const ImageInfo& info);
