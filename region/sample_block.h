// A block of region rows taken straight from a decoded strip or tile, and the
// typed kernels that place it: every result column receives a run of
// consecutive elements, instead of one store per row an output column apart.
// Samples that are whole bytes (8, 16, 32 and 64 bits) are moved as they lie;
// packed samples are first unpacked a few rows at a time by the row kernel.
#pragma once

#include "region/pixel_region.h"
#include "region/result_layout.h"
#include "region/sample_coding.h"

// Source positions count bytes between rows and samples within a row, for
// every depth.
struct SampleBlock {
  const uint8_t* src;          // the start of the block's first row
  size_t srcRowStride;         // bytes between the block's rows
  uint64_t firstSample;        // the first region sample's index in its row
  size_t srcColStride;         // samples between region columns in a row
  const SampleCoding* coding;  // the row kernel and the depth
  size_t rows;                 // region rows in the block
  size_t cols;                 // region columns
  size_t planes;               // sample planes taken from the row (contiguous: spp)
  void* out;                   // the result's elements
  size_t outFirst;             // element of (first row, first column, first plane)
  size_t outRowStride;         // elements between the result's rows, columns and planes
  size_t outColStride;
  size_t outPlaneStride;
};

typedef void (*SampleBlockStoreFn)(const SampleBlock& block);

// The block of `rows` region rows and `cols` region columns whose first row
// starts at rowStart (rows rowBytes long) and whose first column is column
// firstCol of that row, placed at (outRow, outCol, plane) of the result whose
// elements start at out and lie as the layout says.
// `planes` is samplesPerPixel for contiguous rows, 1 for one separate plane.
SampleBlock regionBlock(const uint8_t* rowStart, uint64_t rowBytes, uint64_t firstCol, size_t rows,
                        size_t cols, size_t planes, size_t outRow, size_t outCol, uint16_t plane,
                        void* out, const SampleCoding& coding, const PixelRegion& region,
                        const ResultLayout& layout);

// Whether region rows of one strip or tile are placed as a block: from two
// on. Already two rows (every 8th row of 16-row strips) go faster as a block,
// each result column getting a short run instead of one store per row.
inline bool placeAsBlock(size_t rows) {
  return rows >= 2;
}

// The kernel for the image's depth and photometric in the result's order, or
// null where rows must be placed one by one.
SampleBlockStoreFn sampleBlockStoreFor(const SampleCoding& coding, ResultOrder order);

// Places the block's rows one at a time with the row kernel: each result
// column gets one element per row. For blocks of a single row, and the
// depths no block kernel takes.
void placeBlockRows(const SampleBlock& block);
