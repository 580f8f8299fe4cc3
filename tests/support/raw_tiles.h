// Tiled images assembled byte by byte, for the tile sizes libtiff refuses to
// write (widths and lengths that are not multiples of 16) but reads.
#pragma once

#include "tests/support/fixture_writer.h"
#include "tests/support/raw_tiff.h"

// The uncompressed directory of `image` in tiles of image.tileWidth ×
// image.tileLength, tiles in TIFF order (plane by plane, rows of tiles top to
// bottom), each as packedTile gives it.
RawIfd rawTiledIfd(const TiffImage& image);
