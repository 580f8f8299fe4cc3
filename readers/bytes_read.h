// The bytes of the file a read of a region takes: every strip or tile it
// decodes, or, of uncompressed strips, the parts of their rows it reads.
// Known before any block is read, they can be fetched ahead of the decoding
// where each read of the file costs a round trip.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "describe/image_info.h"
#include "region/pixel_region.h"

struct FileRange {
  uint64_t offset;
  uint64_t bytes;
};

// The ranges in the order a read on one thread takes them; none of a block
// without bytes in the file. The readers may take a little more (a block
// that turns out damaged is read again) or less (a read that fails).
std::vector<FileRange> fileRangesReadBy(TIFF* tif, const ImageInfo& info,
                                        const PixelRegion& region);
