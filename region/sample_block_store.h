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

// The kernel for the image's depth and photometric, or null where rows must
// be placed one by one.
SampleBlockStoreFn sampleBlockStoreFor(const ImageInfo& info);
