// Strips and tiles that libtiff cannot decode in full. A read never passes
// off what a failed decode leaves in its buffer as the image: the read on
// the calling thread fails naming the block, or, where the request asks for
// zeros, warns naming it and places zeros instead. A worker only stops: the
// read then starts again on the calling thread, which decides.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "describe/image_info.h"
#include "describe/read_plan.h"

// One strip or tile of one sample plane, by its number and origin.
struct BlockPlace {
  uint32_t strile;
  uint64_t x;
  uint64_t y;
  uint16_t plane;
};

// Watches the decode of one block: libtiff's errors from here on are the
// block's. False when the block has no bytes in the file to decode: they lie
// past its end, or its offset and byte count are 0 (never written, as a
// writer of sparse files leaves a block, or as libtiff pads a directory's
// short strile arrays; the two cannot be told apart, so neither passes for
// an image).
bool startBlockDecode(TIFF* tif, const ImageInfo& info, uint32_t strile);

// Whether the block came out whole: its decode succeeded and libtiff reported
// no error for it.
bool blockDecodedWhole(bool decodeSucceeded);

// Settles a block that did not come out whole, on the calling thread: raises
// the damaged-block error, or, where the plan asks for zeros, warns and
// fills `bytes` of buffer so that every sample of the block reads as zero.
// `shortBy` is the text of what the decode lacked when libtiff gave no
// reason (null: it failed); the extent of a block past the end of the file
// is told without it.
void settleDamagedBlock(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                        const BlockPlace& block, const char* shortBy, void* buffer, uint64_t bytes);
