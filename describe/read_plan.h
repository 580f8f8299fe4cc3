// How one request is read, decided once from the description, the region,
// the threads and the order before any pixel is read, and taken by every
// reader: which reader, what class the result has, how samples are stored,
// where each element goes, and on how many workers.
#pragma once

#include <cstddef>

#include "base/host_interface.h"
#include "region/pixel_region.h"
#include "region/result_layout.h"
#include "region/sample_block.h"
#include "region/sample_coding.h"

enum class ReadRoute {
  wholeStrippedSingle,  // whole image, one sample, stripped
  wholeStrippedMulti,   // whole image, several 8- or 16-bit samples, stripped
  wholeTiledContig,     // whole image, contiguous tiles of 8-bit or 32-bit float samples
  strippedContig,
  strippedSeparate,
  tiledContig,
  tiledSeparate,
  rgbaStripped,  // colour-converted by libtiff (YCbCr, JPEG)
  rgbaTiled,
};

// What a read does with a strip or tile libtiff cannot decode in full.
enum class DamagedBlocks {
  fail,  // the read fails, naming the block
  zero,  // its samples read as zeros, with a warning naming it
};

// What a request asks of its read besides the directory and the region.
struct ReadOptions {
  // 1 reads on the calling thread alone, 0 on every online CPU, N on at most
  // N; every count gives the same result.
  uint32_t threads;
  ResultOrder order;  // both orders hold the same elements
  // The samples as a whole-image read at increment 1 returns them, for a
  // region too: its class, and MinIsWhite samples as that read stores them.
  bool storedBits;
  DamagedBlocks damaged;
};

struct ReadPlan {
  ReadOptions options;
  ReadRoute route;
  // The general reader of the layout: what reads the request when a
  // whole-image route gives up at run time; the route itself otherwise.
  ReadRoute fallback;
  PixelRegion region;
  zuClassID classId;
  // The samples as stored: MinIsWhite not inverted, and the class signed
  // for every sample format but unsigned (the whole-image route of several
  // 8- or 16-bit samples, and reads that ask for it).
  bool keepsStoredBits;
  // 16-bit IEEE floats, delivered as their bits in uint16.
  bool halfFloats;
  SampleCoding coding;            // depth, inversion and row kernel
  SampleBlockStoreFn storeBlock;  // the block kernel for the coding and order; may be null
  ResultLayout layout;
  size_t workers;  // 1: the calling thread alone
};

// The result the plan describes, its elements not initialised.
zuArray* createResult(const ReadPlan& plan);
